#include "sound_pieces.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace quorvel::converter {

sound_pieces::sound_pieces(const AVCodecContext& like, const native_string& output, pipeline& shared, int workers,
                           std::function<void(AVPacket*)> deliver, int piece_frames)
    : like_(like),
      output_(output),
      deliver_(std::move(deliver)),
      frame_(like.frame_size),
      piece_samples_(static_cast<std::int64_t>(piece_frames) * like.frame_size),
      channels_(like.ch_layout.nb_channels),
      held_(static_cast<std::size_t>(like.ch_layout.nb_channels)),
      // One piece waits while the encoders work: the samples held stay
      // within a few pieces per encoder.
      encoders_(shared, {workers, 1}, [this](piece& job) { encode(job); }) {
  if (frame_ <= 0 || piece_frames <= lead_frames) throw std::logic_error("sound pieces need whole frames");
}

void sound_pieces::add(const float* const* planes, int count) {
  for (int c = 0; c < channels_; ++c) {
    auto& held = held_[static_cast<std::size_t>(c)];
    // Clipped once, here: an encoder fed beyond full scale makes a click.
    std::transform(planes[c], planes[c] + count, std::back_inserter(held),
                   [](float sample) { return std::clamp(sample, -1.0f, 1.0f); });
  }
  const std::int64_t held_until = held_end();
  while (held_until >= next_start_ + piece_samples_ + tail_frames * frame_) {
    send_piece(next_start_ + piece_samples_ + tail_frames * frame_, false);
  }
}

void sound_pieces::finish() {
  const std::int64_t held_until = held_end();
  if (held_until > next_start_) send_piece(held_until, true);
  encoders_.close();
}

void sound_pieces::send_piece(std::int64_t until, bool last) {
  piece job;
  job.number = next_number_++;
  job.first = std::max<std::int64_t>(0, next_start_ - lead_frames * frame_);
  // A whole encode's packet for the samples from t on is stamped t less
  // one frame (the encoder's priming): the first piece keeps that too.
  job.kept_from = next_start_ == 0 ? INT64_MIN : next_start_ - frame_;
  job.kept_until = last ? INT64_MAX : next_start_ + piece_samples_ - frame_;
  const auto from = static_cast<std::ptrdiff_t>(job.first - held_from_);
  const auto to = static_cast<std::ptrdiff_t>(until - held_from_);
  job.samples.reserve(held_.size());
  for (const auto& held : held_) job.samples.emplace_back(held.begin() + from, held.begin() + to);

  next_start_ += piece_samples_;
  // What the next piece's lead needs stays; the rest goes.
  const std::int64_t held_until = held_end();
  const std::int64_t keep_from =
      std::clamp<std::int64_t>(next_start_ - lead_frames * frame_, held_from_, held_until);
  for (auto& held : held_) held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(keep_from - held_from_));
  held_from_ = keep_from;
  encoders_.push(std::move(job));
}

void sound_pieces::encode(piece& job) {
  const AVCodec* codec = like_.codec;
  codec_context encoder(avcodec_alloc_context3(codec));
  if (!encoder) throw std::bad_alloc();
  encoder->sample_rate = like_.sample_rate;
  encoder->sample_fmt = like_.sample_fmt;
  check(av_channel_layout_copy(&encoder->ch_layout, &like_.ch_layout), output_, "cannot set up the audio");
  encoder->bit_rate = like_.bit_rate;
  encoder->profile = like_.profile;
  encoder->time_base = like_.time_base;
  encoder->flags = like_.flags;
  check(avcodec_open2(encoder.get(), codec, nullptr), output_, "cannot start the AAC encoder");

  frame_ptr frame = make_frame();
  frame->nb_samples = static_cast<int>(frame_);
  frame->format = encoder->sample_fmt;
  frame->sample_rate = encoder->sample_rate;
  check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), output_, "cannot hold audio");
  check(av_frame_get_buffer(frame.get(), 0), output_, "cannot hold audio");

  std::vector<packet_ptr> kept;
  const auto receive = [&] {
    for (;;) {
      packet_ptr packet = make_packet();
      const int received = avcodec_receive_packet(encoder.get(), packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check(received, output_, "cannot encode the audio");
      if (packet->pts >= job.kept_from && packet->pts < job.kept_until) kept.push_back(std::move(packet));
    }
  };
  const auto total = static_cast<std::int64_t>(job.samples[0].size());
  for (std::int64_t at = 0; at < total; at += frame_) {
    const auto count = static_cast<int>(std::min(frame_, total - at));
    check(av_frame_make_writable(frame.get()), output_, "cannot hold audio");
    frame->nb_samples = count;
    for (int c = 0; c < channels_; ++c) {
      const float* from = job.samples[static_cast<std::size_t>(c)].data() + at;
      std::copy(from, from + count, reinterpret_cast<float*>(frame->extended_data[c]));
    }
    frame->pts = job.first + at;
    check(avcodec_send_frame(encoder.get(), frame.get()), output_, "cannot encode the audio");
    receive();
  }
  check(avcodec_send_frame(encoder.get(), nullptr), output_, "cannot encode the audio");
  receive();
  std::vector<std::vector<float>>().swap(job.samples);
  deliver_in_order(job.number, std::move(kept));
}

void sound_pieces::deliver_in_order(int number, std::vector<packet_ptr> packets) {
  const std::lock_guard lock(order_mutex_);
  finished_.emplace(number, std::move(packets));
  for (auto next = finished_.find(next_delivered_); next != finished_.end(); next = finished_.find(next_delivered_)) {
    for (auto& packet : next->second) deliver_(packet.get());
    finished_.erase(next);
    ++next_delivered_;
  }
}

}  // namespace quorvel::converter
