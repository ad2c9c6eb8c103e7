/*
 * Cuts a stream of samples into overlapping pieces, encodes each with an encoder of its own and
 * passes the packets on as one stream. add() copies samples into the open pieces and schedules a
 * piece once enough wait; work_on() encodes them, and retire() delivers the packets and frees the
 * piece. add() and finish() must come from one thread, finish() last, since added_, next_start_,
 * open_ and clipped_ have no lock. Each piece's mutex guards its waiting samples and flags,
 * pieces_mutex_ the set of pieces, order_mutex_ the delivery.
 */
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
      shared_(shared),
      deliver_(std::move(deliver)),
      frame_(like.frame_size),
      piece_samples_(static_cast<std::int64_t>(piece_frames) * like.frame_size),
      channels_(like.ch_layout.nb_channels),
      workers_(std::max(0, workers)),
      clipped_(static_cast<std::size_t>(like.ch_layout.nb_channels)),
      // A piece is handed on only while no encoder holds it: at most one
      // hand-over per piece waits.
      encoders_(shared, {workers, static_cast<std::size_t>(std::max(0, workers)) + 2},
                [this](piece*& job) { work_on(*job); }) {
  // More frames than the lead keep next_piece_first() moving past the piece just started, so add()
  // has at most two pieces open.
  if (frame_ <= 0 || piece_frames <= lead_frames) throw std::logic_error("sound pieces need whole frames");
  // Called under the pipeline's lock: this lock is never held while taking that one.
  stop_key_ = shared_.on_failure([this] {
    const std::lock_guard lock(pieces_mutex_);
    stopped_ = true;
    room_.notify_all();
  });
}

// The handler captures this, so it is withdrawn before any member goes.
sound_pieces::~sound_pieces() { shared_.forget(stop_key_); }

void sound_pieces::add(const float* const* planes, int count) {
  if (count <= 0) return;
  for (int c = 0; c < channels_; ++c) {
    auto& clipped = clipped_[static_cast<std::size_t>(c)];
    // Clipped once, here: an encoder fed beyond full scale makes a click.
    clipped.resize(static_cast<std::size_t>(count));
    std::transform(planes[c], planes[c] + count, clipped.begin(),
                   [](float sample) { return std::clamp(sample, -1.0f, 1.0f); });
  }
  const std::int64_t end = added_ + count;
  for (std::int64_t at = added_; at < end;) {
    // Each run stops where the next piece's encoder starts, so a piece gets its samples from its
    // very first on. With frames of 1024 and 480 to a piece, piece 1 starts at 491520 - 24576 =
    // 466944 while piece 0 goes on to 492544: those 25 frames go to both.
    const std::int64_t next_first = next_piece_first();
    if (next_first <= at) {
      open_.push_back(&start_piece());
      continue;
    }
    const std::int64_t to = std::min(end, next_first);
    for (auto open = open_.begin(); open != open_.end();) {
      piece& job = **open;
      const std::int64_t until = std::min(to, job.until);
      const bool complete = until == job.until;
      // Out of the list first: once complete, an encoder may end it at once.
      open = complete ? open_.erase(open) : open + 1;
      hand_over(job, at, until, complete);
    }
    at = to;
  }
  added_ = end;
}

void sound_pieces::finish() {
  // The oldest piece still open takes the rest when the sound reached its
  // own samples; a piece that got only its lead is no piece.
  std::vector<piece*> open;
  open.swap(open_);
  for (piece* job : open) {
    // With frames of 1024 and 480000 samples in all, piece 1 (start 491520) has only lead, so
    // piece 0 takes the end. With 492000, piece 1 has 480 samples of its own, yet piece 0, open
    // until 492544, holds them too and still ends the sound.
    const bool last = job == open.front() && added_ > job->start;
    bool erase_now = false;
    {
      const std::lock_guard lock(job->mutex);
      if (last) {
        job->kept_until = INT64_MAX;
      } else {
        job->abandoned = true;
        // A scheduled piece is queued or being encoded, and work_on() retires it on seeing the
        // flag; only an idle one can be freed here.
        erase_now = !job->scheduled;
      }
    }
    if (last) {
      schedule(*job, true);
    } else if (erase_now) {
      retire(*job, std::nullopt);
    }
  }
  encoders_.close();
}

sound_pieces::piece& sound_pieces::start_piece() {
  auto made = std::make_unique<piece>();
  made->number = next_number_++;
  made->first = next_piece_first();
  made->start = next_start_;
  made->until = next_start_ + piece_samples_ + tail_frames * frame_;
  made->kept_until = next_start_ + piece_samples_ - frame_;
  made->pending.resize(static_cast<std::size_t>(channels_));
  made->partial.resize(static_cast<std::size_t>(channels_));
  next_start_ += piece_samples_;
  piece& job = *made;
  std::unique_lock lock(pieces_mutex_);
  // Waiting with no encoder of its own would wait for ever.
  if (workers_ > 0) {
    room_.wait(lock, [this] { return stopped_ || pieces_.size() < static_cast<std::size_t>(workers_) + 2; });
  }
  if (stopped_) {
    lock.unlock();
    shared_.rethrow_if_failed();
  }
  pieces_.emplace(job.number, std::move(made));
  return job;
}

void sound_pieces::hand_over(piece& job, std::int64_t from, std::int64_t to, bool complete) {
  {
    const std::lock_guard lock(job.mutex);
    // added_ moves on only after the whole block is handed out, so here it is still the number of
    // the first sample in clipped_.
    const auto begin = static_cast<std::ptrdiff_t>(from - added_), end = static_cast<std::ptrdiff_t>(to - added_);
    for (std::size_t c = 0; c < job.pending.size(); ++c) {
      job.pending[c].insert(job.pending[c].end(), clipped_[c].begin() + begin, clipped_[c].begin() + end);
    }
    if (!complete && static_cast<std::int64_t>(job.pending[0].size()) < batch_frames * frame_) return;
  }
  schedule(job, complete);
}

void sound_pieces::schedule(piece& job, bool complete) {
  {
    const std::lock_guard lock(job.mutex);
    // Set even when the piece is already scheduled: work_on() reads it on its next turn, with the
    // kept_until that finish() set before.
    if (complete) job.complete = true;
    if (job.scheduled) return;  // its encoder will find these too
    job.scheduled = true;
  }
  // Outside the piece's lock: with no encoder threads the work is done here.
  encoders_.push(&job);
}

void sound_pieces::work_on(piece& job) {
  for (;;) {
    bool complete = false;
    std::int64_t kept_until = 0;
    {
      std::unique_lock lock(job.mutex);
      if (job.abandoned) {
        // retire() destroys the piece and this mutex with it, so the lock has to go first.
        lock.unlock();
        retire(job, std::nullopt);
        return;
      }
      complete = job.complete;
      kept_until = job.kept_until;
      if (job.pending[0].empty() && !complete) {
        // Cleared under the lock that found pending empty, so samples added later can schedule the
        // piece anew and none are left behind.
        job.scheduled = false;
        return;
      }
      for (std::size_t c = 0; c < job.pending.size(); ++c) {
        job.partial[c].insert(job.partial[c].end(), job.pending[c].begin(), job.pending[c].end());
        job.pending[c].clear();
      }
    }
    if (!job.encoder) open_encoder(job);
    encode_frames(job, complete);
    if (!complete) continue;

    check(avcodec_send_frame(job.encoder.get(), nullptr), output_, "cannot encode the audio");
    receive_packets(job);
    // A whole encode's packet for the samples from t on is stamped t less
    // one frame (the encoder's priming): the first piece keeps that too.
    const std::int64_t kept_from = job.start == 0 ? INT64_MIN : job.start - frame_;
    std::vector<packet_ptr> kept;
    for (auto& packet : job.packets) {
      if (packet->pts >= kept_from && packet->pts < kept_until) kept.push_back(std::move(packet));
    }
    retire(job, std::move(kept));
    return;
  }
}

// Runs on the piece's first turn in work_on(); taking like_'s settings lets packets of different
// encoders stand in one stream.
void sound_pieces::open_encoder(piece& job) {
  const AVCodec* codec = like_.codec;
  job.encoder.reset(avcodec_alloc_context3(codec));
  if (!job.encoder) throw std::bad_alloc();
  AVCodecContext& encoder = *job.encoder;
  encoder.sample_rate = like_.sample_rate;
  encoder.sample_fmt = like_.sample_fmt;
  check(av_channel_layout_copy(&encoder.ch_layout, &like_.ch_layout), output_, "cannot set up the audio");
  encoder.bit_rate = like_.bit_rate;
  encoder.profile = like_.profile;
  encoder.time_base = like_.time_base;
  encoder.flags = like_.flags;
  check(avcodec_open2(&encoder, codec, nullptr), output_, "cannot start the AAC encoder");

  job.frame = make_frame();
  // Room for a whole frame, so a shorter last one fits the same buffer.
  job.frame->nb_samples = static_cast<int>(frame_);
  job.frame->format = encoder.sample_fmt;
  job.frame->sample_rate = encoder.sample_rate;
  check(av_channel_layout_copy(&job.frame->ch_layout, &encoder.ch_layout), output_, "cannot hold audio");
  check(av_frame_get_buffer(job.frame.get(), 0), output_, "cannot hold audio");
}

// Whole frames, and at the end what is left.
void sound_pieces::encode_frames(piece& job, bool to_the_end) {
  const auto total = static_cast<std::int64_t>(job.partial[0].size());
  std::int64_t at = 0;
  while (total - at >= frame_ || (to_the_end && at < total)) {
    // At the default length a full piece after the first spans 24 + 480 + 1 = 505 whole frames;
    // only the piece that ends the sound can have a short one.
    const auto count = static_cast<int>(std::min(frame_, total - at));
    // The encoder may still hold a reference to the previous frame's samples; the frame then gets
    // a new buffer instead of overwriting them.
    check(av_frame_make_writable(job.frame.get()), output_, "cannot hold audio");
    job.frame->nb_samples = count;
    for (int c = 0; c < channels_; ++c) {
      const float* from = job.partial[static_cast<std::size_t>(c)].data() + at;
      std::copy(from, from + count, reinterpret_cast<float*>(job.frame->extended_data[c]));
    }
    job.frame->pts = job.first + job.sent;
    check(avcodec_send_frame(job.encoder.get(), job.frame.get()), output_, "cannot encode the audio");
    receive_packets(job);
    job.sent += count;
    at += count;
  }
  for (auto& partial : job.partial) partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(at));
}

void sound_pieces::receive_packets(piece& job) {
  for (;;) {
    packet_ptr packet = make_packet();
    const int received = avcodec_receive_packet(job.encoder.get(), packet.get());
    // EAGAIN asks for more samples and EOF ends the flush; neither is a failure.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    check(received, output_, "cannot encode the audio");
    job.packets.push_back(std::move(packet));
  }
}

// The piece goes; its packets, when it has any to give, go out in order first.
void sound_pieces::retire(piece& job, std::optional<std::vector<packet_ptr>> kept) {
  const int number = job.number;
  if (kept) deliver_in_order(number, std::move(*kept));
  const std::lock_guard lock(pieces_mutex_);
  pieces_.erase(number);
  room_.notify_all();
}

void sound_pieces::deliver_in_order(int number, std::vector<packet_ptr> packets) {
  // Held while deliver_ runs, which keeps its calls one at a time. If pieces 1 and 2 end before 0,
  // their packets wait in finished_, and the thread that ends 0 sends all three.
  const std::lock_guard lock(order_mutex_);
  finished_.emplace(number, std::move(packets));
  for (auto next = finished_.find(next_delivered_); next != finished_.end(); next = finished_.find(next_delivered_)) {
    for (auto& packet : next->second) deliver_(packet.get());
    finished_.erase(next);
    ++next_delivered_;
  }
}

}  // namespace quorvel::converter
