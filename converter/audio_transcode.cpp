/*
 * Turns one audio track into AAC packets for the MP4. Decoded frames reach handle(), which lines
 * them up with their timestamps, resamples them to the encoder's rate and planar float, and queues
 * them in a FIFO; encoder-sized chunks leave it for the encoder, whose packets go to the writer.
 * Positions are counted in samples at the encoder's rate, buffered_total_ on the way in and
 * encoded_total_ on the way out. finish() has to follow the last packet, or the tail held in these
 * stages is lost.
 */
#include "audio_transcode.hpp"

#include "thread_budget.hpp"

#include <algorithm>
#include <array>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace quorvel::converter {
namespace {

constexpr AVSampleFormat encoder_format = AV_SAMPLE_FMT_FLTP;

// Keeps a rate from the list, so 44100 stays 44100; another, such as 192000 or 37800, becomes
// 48000 and the resampler makes up the difference.
int aac_sample_rate(int source) {
  constexpr std::array<int, 12> rates = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};
  for (int rate : rates) {
    if (rate == source) return rate;
  }
  return 48000;
}

}  // namespace

audio_transcode::audio_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer,
                                 int output_index, std::int64_t start_offset)
    : input_(input),
      settings_(settings),
      writer_(writer),
      output_index_(output_index),
      start_offset_(start_offset),
      decoder_(input, settings.input, "audio", plan_threads(settings).decoder) {
  const AVCodecContext* decoder = decoder_.context();
  if (decoder->sample_rate <= 0) throw conversion_error(settings.input, "its audio track has no sample rate");

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) throw conversion_error(settings.output, "this build has no AAC encoder");
  encoder_.reset(avcodec_alloc_context3(aac));
  if (!encoder_) throw std::bad_alloc();
  encoder_->sample_rate = aac_sample_rate(decoder->sample_rate);
  encoder_->sample_fmt = encoder_format;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  check(av_channel_layout_copy(&encoder_->ch_layout, decoder->ch_layout.nb_channels == 1 ? &mono : &stereo),
        settings.output, "cannot set up the audio");
  encoder_->bit_rate = audio_bit_rate;
  encoder_->profile = FF_PROFILE_AAC_LOW;
  // One tick is one sample, so sample counts serve directly as timestamps.
  encoder_->time_base = {1, encoder_->sample_rate};
  // MP4 stores the AAC configuration once in the track header, not in every frame.
  encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(encoder_.get(), aac, nullptr), settings.output, "cannot start the AAC encoder");

  // frame_size is known only once the encoder is open, so the FIFO and the chunk are made after
  // avcodec_open2.
  buffered_.reset(av_audio_fifo_alloc(encoder_format, encoder_->ch_layout.nb_channels, encoder_->frame_size));
  if (!buffered_) throw std::bad_alloc();
  chunk_->nb_samples = encoder_->frame_size;
  chunk_->format = encoder_format;
  chunk_->sample_rate = encoder_->sample_rate;
  check(av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout), settings.output, "cannot hold audio");
  check(av_frame_get_buffer(chunk_.get(), 0), settings.output, "cannot hold audio");
  writer_.configure_stream(output_index_, encoder_.get());
}

// A channel layout with a custom order owns allocated memory, which the plain struct does not free
// by itself.
audio_transcode::~audio_transcode() { av_channel_layout_uninit(&resampler_layout_); }

void audio_transcode::send(const AVPacket* packet) {
  decoder_.send(packet, [this](AVFrame* frame) { handle(frame); });
}

// Empties the stages in the order the sound passes them: decoder, resampler, FIFO, encoder. Any
// other order would leave samples behind in an earlier stage.
void audio_transcode::finish() {
  send(nullptr);
  if (resampler_) resample(nullptr);  // what the resampler still holds
  encode_buffered(true);
  encode(nullptr);
}

void audio_transcode::handle(const AVFrame* decoded) {
  // Alignment comes before resampling, so silence lands ahead of this frame. With a millisecond
  // time base, timestamp 1500 and offset 500 give 1000 ms, which is sample 48000 at 48 kHz. A
  // frame without a timestamp simply follows the previous one.
  if (decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
    follow_timestamp(av_rescale_q(decoded->best_effort_timestamp - start_offset_, input_->time_base,
                                  encoder_->time_base));
  }
  resample(decoded);
  encode_buffered(false);
}

void audio_transcode::follow_timestamp(std::int64_t due) {
  // Timestamps in a container are rounded (Matroska: to the millisecond);
  // a drift below this is left alone rather than patched with clicks.
  const std::int64_t tolerance = encoder_->sample_rate / 50;  // 20 ms
  // A jump longer than this is taken for a broken timestamp, not a hole.
  const std::int64_t longest_hole = std::int64_t{encoder_->sample_rate} * 60;
  const std::int64_t pending = resampler_ ? swr_get_delay(resampler_.get(), encoder_->sample_rate) : 0;
  // Where this frame would start if nothing were done: what was queued so far, plus what the
  // resampler holds, less what is still to be cut.
  const std::int64_t here = buffered_total_ + pending - to_cut_;
  const std::int64_t late = due - jumped_ - here;
  if (late > longest_hole || -late > longest_hole) {
    // Later timestamps are shifted by the same amount, so the sound goes on without a gap or a
    // cut.
    jumped_ += late;
  } else if (late > tolerance) {
    // A cut not yet carried out is called off before silence is added. With 48500 queued, 500 to
    // cut and 50400 due, the frame is 2400 late: 500 come from the cut and 1900 from silence,
    // which makes 50400.
    const std::int64_t uncut = std::min(to_cut_, late);
    to_cut_ -= uncut;
    add_silence(late - uncut);
  } else if (-late > tolerance) {
    to_cut_ += -late;
  }
}

void audio_transcode::add_silence(std::int64_t samples) {
  const int step = encoder_->frame_size;
  if (silence_.empty()) silence_.assign(static_cast<std::size_t>(step), 0.0f);
  // The channels all point at the same block of zeros, since the FIFO only reads from it.
  std::vector<std::uint8_t*> planes(static_cast<std::size_t>(encoder_->ch_layout.nb_channels),
                                    reinterpret_cast<std::uint8_t*>(silence_.data()));
  while (samples > 0) {
    const int now = static_cast<int>(std::min<std::int64_t>(samples, step));
    buffer(planes.data(), now);
    samples -= now;
    encode_buffered(false);  // a long hole never piles up in memory
  }
}

// Converts one frame and queues the result; null flushes what the resampler holds. The resampler
// is built on the first frame and again whenever rate, format or layout changes in mid-track.
void audio_transcode::resample(const AVFrame* decoded) {
  if (decoded != nullptr &&
      (!resampler_ || resampler_rate_ != decoded->sample_rate || resampler_format_ != decoded->format ||
       av_channel_layout_compare(&resampler_layout_, &decoded->ch_layout) != 0)) {
    if (resampler_) resample(nullptr);  // the old parameters' tail first
    SwrContext* raw = nullptr;
    check(swr_alloc_set_opts2(&raw, &encoder_->ch_layout, encoder_format, encoder_->sample_rate,
                              const_cast<AVChannelLayout*>(&decoded->ch_layout),
                              static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr),
          settings_.input, "cannot convert its audio");
    // Owned from here on, so a failure in the steps below still frees it.
    resampler_.reset(raw);
    // The standard downmix weights (centre and surrounds at -3 dB), scaled
    // so that no output sample can exceed full scale.
    check(av_opt_set_double(resampler_.get(), "rematrix_maxval", 1.0, 0), settings_.input,
          "cannot convert its audio");
    check(swr_init(resampler_.get()), settings_.input, "cannot convert its audio");
    av_channel_layout_uninit(&resampler_layout_);
    check(av_channel_layout_copy(&resampler_layout_, &decoded->ch_layout), settings_.input,
          "cannot convert its audio");
    resampler_rate_ = decoded->sample_rate;
    resampler_format_ = decoded->format;
  }
  const int in_samples = decoded ? decoded->nb_samples : 0;
  // An upper bound that counts samples held from earlier calls; the real number comes from
  // swr_convert.
  const int capacity = swr_get_out_samples(resampler_.get(), in_samples);
  if (capacity <= 0) return;
  const auto channels = static_cast<std::size_t>(encoder_->ch_layout.nb_channels);
  if (converted_.size() < channels * static_cast<std::size_t>(capacity)) {
    converted_.resize(channels * static_cast<std::size_t>(capacity));
    converted_planes_.resize(channels);
  }
  for (std::size_t c = 0; c < channels; ++c) {
    // The planes lie one after another, spaced by the vector's size, which never shrinks: with
    // 4096 floats and two channels the second starts at 2048, even when this frame needs less.
    converted_planes_[c] = reinterpret_cast<std::uint8_t*>(converted_.data() + c * (converted_.size() / channels));
  }
  const int produced = check(swr_convert(resampler_.get(), converted_planes_.data(), capacity,
                                         decoded ? const_cast<const std::uint8_t**>(decoded->extended_data) : nullptr,
                                         in_samples),
                             settings_.input, "cannot convert its audio");
  // A cut can span several frames: with 1500 to cut and 1024 produced, this frame is dropped whole
  // and 476 remain for the next.
  const int cut = static_cast<int>(std::min<std::int64_t>(to_cut_, produced));
  to_cut_ -= cut;
  if (produced > cut) {
    for (auto& plane : converted_planes_) plane += cut * sizeof(float);
    buffer(converted_planes_.data(), produced - cut);
  }
}

void audio_transcode::buffer(std::uint8_t** planes, int samples) {
  if (av_audio_fifo_write(buffered_.get(), reinterpret_cast<void**>(planes), samples) < samples) {
    throw std::bad_alloc();
  }
  buffered_total_ += samples;
}

// Takes whole chunks and leaves the rest for later, unless `final` is set: from 2500 samples at a
// frame size of 1024 come two chunks, and the last 452 go out as a short one only at the end.
void audio_transcode::encode_buffered(bool final) {
  const int frame_size = encoder_->frame_size;
  while (av_audio_fifo_size(buffered_.get()) >= frame_size || (final && av_audio_fifo_size(buffered_.get()) > 0)) {
    // The encoder may still hold the last chunk; then this makes a new one.
    chunk_->nb_samples = frame_size;
    // A replacement buffer is sized from nb_samples, so the full size must stand there during this
    // call; the real count is set after it.
    check(av_frame_make_writable(chunk_.get()), settings_.output, "cannot hold audio");
    chunk_->nb_samples = std::min(frame_size, av_audio_fifo_size(buffered_.get()));
    av_audio_fifo_read(buffered_.get(), reinterpret_cast<void**>(chunk_->data), chunk_->nb_samples);
    chunk_->pts = encoded_total_;
    encoded_total_ += chunk_->nb_samples;
    encode(chunk_.get());
  }
}

// Collects every packet that is ready after each frame, so the encoder has room for the next one.
// A null frame starts the final drain, which ends with AVERROR_EOF; otherwise EAGAIN means that
// more input is needed.
void audio_transcode::encode(const AVFrame* frame) {
  check(avcodec_send_frame(encoder_.get(), frame), settings_.output, "cannot encode the audio");
  for (;;) {
    const int received = avcodec_receive_packet(encoder_.get(), encoded_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    check(received, settings_.output, "cannot encode the audio");
    writer_.write(encoded_.get(), output_index_, encoder_->time_base);
    av_packet_unref(encoded_.get());
  }
}

}  // namespace quorvel::converter
