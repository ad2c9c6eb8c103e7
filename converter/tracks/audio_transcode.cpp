/*
 * Turns one sound track into AAC for the writer: packets are decoded, each frame is set against
 * its due time, resampled to the encoder's rate, buffered, and cut into encoder-sized chunks.
 * Corrections to timing (samples to cut, silence, stretch) are chosen per stamped frame in
 * `handle` and take effect in `resample`, which everything passes on its way to the buffer. A
 * two-channel source starts without an encoder: its sound gathers in the buffer until a judge
 * decides between mono and stereo. Calls are `send` per packet, `file_reached` as reading
 * advances, then `finish`, which empties each stage in that order.
 */
#include "audio_transcode.hpp"

#include "thread_budget.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace quorvel::converter {
namespace {

// Planar float throughout: the fades, the judge and the mono mix all cast a plane to `float*`, so
// another format here would break them.
constexpr AVSampleFormat encoder_format = AV_SAMPLE_FMT_FLTP;

// Keeps a source rate found in the list and turns any other into 48000: 44100 stays, 37800 becomes
// 48000. A missing rate (0) also gives 48000 here, and the constructor's body then rejects it.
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
                                 int output_index, std::optional<double> drift, pipeline& shared)
    : input_(input),
      settings_(settings),
      writer_(writer),
      output_index_(output_index),
      decoder_(input, settings.input, "audio", plan_threads(settings).decoder),
      rate_(aac_sample_rate(decoder_.context()->sample_rate)),
      timing_(rate_, drift),
      shared_(shared) {
  const AVCodecContext* decoder = decoder_.context();
  if (decoder->sample_rate <= 0) throw conversion_error(settings.input, "its audio track has no sample rate");
  // `open_encoder` looks the encoder up again without testing the result, possibly long after the
  // start, so its absence is reported here.
  if (avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) {
    throw conversion_error(settings.output, "this build has no AAC encoder");
  }
  const int channels = decoder->ch_layout.nb_channels;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  // One channel stays mono and any other count is buffered as stereo, so a 5.1 source is mixed
  // down by the resampler before it reaches the buffer.
  check(av_channel_layout_copy(&buffered_layout_, channels == 1 ? &mono : &stereo), settings.output,
        "cannot set up the audio");
  // The 1024 is only a starting size: the FIFO grows as it is written, which matters while sound
  // waits for the judge.
  buffered_.reset(av_audio_fifo_alloc(encoder_format, buffered_layout_.nb_channels, 1024));
  if (!buffered_) throw std::bad_alloc();
  // From here on either `judge_` or `encoder_` is set. Two channels wait for the judge, one
  // channel opens a mono encoder at once, and six open a stereo one.
  if (channels == 2) {
    judge_.emplace(rate_);
  } else {
    open_encoder(channels == 1);
  }
}

// Runs once, from the constructor, `encode_buffered` or `file_reached`, and ends the judging. The
// work frames need `frame_size`, known only once the encoder is open, and the writer and `pieces_`
// are given the opened encoder, so these steps can't be reordered.
void audio_transcode::open_encoder(bool mono) {
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  encoder_.reset(avcodec_alloc_context3(aac));
  if (!encoder_) throw std::bad_alloc();
  encoder_->sample_rate = rate_;
  encoder_->sample_fmt = encoder_format;
  const AVChannelLayout mono_layout = AV_CHANNEL_LAYOUT_MONO;
  check(av_channel_layout_copy(&encoder_->ch_layout, mono ? &mono_layout : &buffered_layout_), settings_.output,
        "cannot set up the audio");
  encoder_->bit_rate = mono ? mono_bit_rate : stereo_bit_rate;
  encoder_->profile = FF_PROFILE_AAC_LOW;
  encoder_->time_base = {1, rate_};
  // MP4 keeps the codec's configuration in the track header rather than in the packets, so this
  // must be set before the encoder is opened.
  encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(encoder_.get(), aac, nullptr), settings_.output, "cannot start the AAC encoder");

  for (AVFrame* frame : {chunk_.get(), pair_.get()}) {
    frame->nb_samples = encoder_->frame_size;
    frame->format = encoder_format;
    frame->sample_rate = rate_;
  }
  check(av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout), settings_.output, "cannot hold audio");
  check(av_frame_get_buffer(chunk_.get(), 0), settings_.output, "cannot hold audio");
  // `pair_` gets a buffer only when two buffered channels go to a mono encoder; `encode_buffered`
  // reads into it under the same condition.
  if (mono && buffered_layout_.nb_channels == 2) {
    check(av_channel_layout_copy(&pair_->ch_layout, &buffered_layout_), settings_.output, "cannot hold audio");
    check(av_frame_get_buffer(pair_.get(), 0), settings_.output, "cannot hold audio");
  }
  judge_.reset();
  writer_.configure_stream(output_index_, encoder_.get());
  // This encoder only describes the track; the pieces' own encoders encode.
  pieces_.emplace(*encoder_, settings_.output, shared_, plan_threads(settings_).sound_encoders,
                  [this](AVPacket* packet) { writer_.write(packet, output_index_, encoder_->time_base); });
}

audio_transcode::~audio_transcode() {
  av_channel_layout_uninit(&resampler_layout_);
  av_channel_layout_uninit(&buffered_layout_);
}

// A null packet drains the decoder. `silence_before` is in microseconds and is queued in output
// samples under the packet's stamp, since its frame may come out later: 500000 at 48000 Hz is
// queued as 24000.
void audio_transcode::send(const AVPacket* packet, bool afresh, std::int64_t silence_before) {
  if (afresh) start_again();
  if (silence_before > 0 && packet != nullptr && packet->pts != AV_NOPTS_VALUE) {
    planned_.push_back({packet->pts, av_rescale_q(silence_before, AVRational{1, AV_TIME_BASE}, AVRational{1, rate_})});
  }
  const std::int64_t damaged = decoder_.damaged();
  decoder_.send(packet, [this](AVFrame* frame) { handle(frame); });
  // Sound the decoder could not make leaves a hole the plan did not know of:
  // what comes next stands at its time at once.
  if (decoder_.damaged() != damaged) lost_ = true;
}

// The order matters: the decoder's last frames go through the old resampler, its tail follows, and
// only then is the end faded. `afresh_` is set last, or one of the earlier recording's own frames
// would use it up.
void audio_transcode::start_again() {
  // The earlier recording plays to its end through its own decoder and
  // resampler; the later one gets new ones, as at the file's start.
  decoder_.start_again([this](AVFrame* frame) { handle(frame); });
  if (resampler_) {
    resample(nullptr, 0);
    resampler_.reset();
  }
  fade_out_buffered();
  afresh_ = true;
}

// Takes out all that is buffered, scales the last `fade` samples from nearly 1 down to nearly 0
// and writes everything back. The same number returns, so `buffered_total_` stays right. There is
// something to fade because `encode_buffered` holds back that many samples until the end.
void audio_transcode::fade_out_buffered() {
  const int held = av_audio_fifo_size(buffered_.get());
  const int fade = std::min(held, fade_samples());
  if (fade <= 0) return;
  const auto channels = static_cast<std::size_t>(buffered_layout_.nb_channels);
  faded_.resize(channels * static_cast<std::size_t>(held));
  std::vector<void*> planes(channels);
  for (std::size_t c = 0; c < channels; ++c) planes[c] = faded_.data() + c * static_cast<std::size_t>(held);
  if (av_audio_fifo_read(buffered_.get(), planes.data(), held) < held) {
    throw conversion_error(settings_.output, "cannot hold audio");
  }
  for (std::size_t c = 0; c < channels; ++c) {
    float* tail = static_cast<float*>(planes[c]) + (held - fade);
    for (int i = 0; i < fade; ++i) {
      tail[i] *= static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * (i + 0.5) / fade));
    }
  }
  if (av_audio_fifo_write(buffered_.get(), planes.data(), held) < held) throw std::bad_alloc();
}

void audio_transcode::file_reached(double seconds) {
  // Well past the look the judge takes: the sound starts late, or is silent.
  constexpr double longest_wait = 30;
  // Without an encoder there is a judge, so `judge_` can be used here; its answer so far is taken
  // as final.
  if (!encoder_ && seconds > longest_wait) open_encoder(judge_->same());
}

void audio_transcode::finish() {
  send(nullptr);
  if (resampler_) resample(nullptr, 0);  // what the resampler still holds
  // Opens the encoder if that has not happened yet, so `pieces_` exists on the next line even for
  // a track that gave no sound.
  encode_buffered(true);
  pieces_->finish();
  writer_.end_stream(output_index_);
}

void audio_transcode::handle(const AVFrame* decoded) {
  prepare_resampler(*decoded);
  const std::int64_t pts = decoded->pts != AV_NOPTS_VALUE ? decoded->pts : decoded->best_effort_timestamp;
  const bool afresh = std::exchange(afresh_, false);
  double stretch = stretch_;
  if (pts != AV_NOPTS_VALUE) {
    const std::int64_t due = av_rescale_q(pts, input_->time_base, AVRational{1, rate_});
    // The output position where this frame's first sample will land: all samples ever buffered,
    // plus those inside the resampler, less those still to be cut. With 48000 buffered, 16 held
    // and 100 to cut it is 47916.
    const double landing = static_cast<double>(buffered_total_ + swr_get_delay(resampler_.get(), rate_) - to_cut_);
    std::int64_t silence = 0;
    // Adds up every planned silence due by this stamp, so one whose own packet gave no frame is
    // still put in, before the next stamped frame.
    while (!planned_.empty() && planned_.front().before <= pts) {
      silence += planned_.front().samples;
      planned_.pop_front();
    }
    const sound_timing::decision next =
        timing_.follow(due, unstretched_, landing, afresh || std::exchange(lost_, false), silence);
    to_cut_ += next.cut;
    unstretched_ -= static_cast<double>(next.cut);
    if (next.silence > 0) add_silence(next.silence, *decoded);
    stretch = next.stretch;
  }
  if (afresh) fade_in_left_ = fade_samples();  // after any silence put in before it
  // Counted at the output rate and before stretching: 1024 samples at 22050 Hz add 2048 when
  // `rate_` is 44100.
  unstretched_ += static_cast<double>(decoded->nb_samples) * rate_ / decoded->sample_rate;
  play(*decoded, stretch);
}

bool audio_transcode::same_source(const AVFrame& decoded) const {
  return resampler_ && resampler_rate_ == decoded.sample_rate && resampler_format_ == decoded.format &&
         av_channel_layout_compare(&resampler_layout_, &decoded.ch_layout) == 0;
}

void audio_transcode::play(const AVFrame& decoded, double stretch) {
  // Remembered so that a frame without a stamp goes on with the last stretch.
  stretch_ = stretch;
  const int rate = rate_;
  // Spreads the correction over one second of output: a stretch of 0.001 at 48000 Hz adds 48
  // samples per 48000, and a negative one removes them.
  check(swr_set_compensation(resampler_.get(), static_cast<int>(std::lround(stretch * rate)), rate), settings_.input,
        "cannot convert its audio");
  resample(decoded.extended_data, decoded.nb_samples);
  encode_buffered(false);
}

void audio_transcode::add_silence(std::int64_t samples, const AVFrame& like) {
  // Through the resampler, after what it still holds: the silence stands
  // where the hole is. A chunk at a time, so a long hole never piles up.
  const int chunk = 4096;
  // The silent frame is kept between calls and rebuilt only when the format or layout changes; the
  // sample rate doesn't matter to zeros.
  if (silence_->nb_samples != chunk || silence_->format != like.format ||
      av_channel_layout_compare(&silence_->ch_layout, &like.ch_layout) != 0) {
    av_frame_unref(silence_.get());
    silence_->nb_samples = chunk;
    silence_->format = like.format;
    check(av_channel_layout_copy(&silence_->ch_layout, &like.ch_layout), settings_.input, "cannot hold audio");
    check(av_frame_get_buffer(silence_.get(), 0), settings_.input, "cannot hold audio");
    check(av_samples_set_silence(silence_->extended_data, 0, chunk, like.ch_layout.nb_channels,
                                 static_cast<AVSampleFormat>(like.format)),
          settings_.input, "cannot hold audio");
  }
  // The length comes in output samples but is fed at the source's rate: 24000 at 48000 Hz is 12000
  // for a 24000 Hz source, fed as 4096, 4096 and 3808.
  std::int64_t input_samples = av_rescale(samples, like.sample_rate, rate_);
  unstretched_ += static_cast<double>(samples);
  while (input_samples > 0) {
    const int now = static_cast<int>(std::min<std::int64_t>(input_samples, chunk));
    resample(silence_->extended_data, now);
    input_samples -= now;
    encode_buffered(false);
  }
}

void audio_transcode::prepare_resampler(const AVFrame& decoded) {
  // Also false when there is no resampler, so this builds the first one and the one after
  // `start_again`, as well as replacing it when the source changes midway.
  if (same_source(decoded)) return;
  if (resampler_) resample(nullptr, 0);  // the old parameters' tail first
  SwrContext* raw = nullptr;
  check(swr_alloc_set_opts2(&raw, &buffered_layout_, encoder_format, rate_,
                            const_cast<AVChannelLayout*>(&decoded.ch_layout),
                            static_cast<AVSampleFormat>(decoded.format), decoded.sample_rate, 0, nullptr),
        settings_.input, "cannot convert its audio");
  resampler_.reset(raw);
  // The standard downmix weights (centre and surrounds at -3 dB), scaled
  // so that no output sample can exceed full scale.
  check(av_opt_set_double(resampler_.get(), "rematrix_maxval", 1.0, 0), settings_.input, "cannot convert its audio");
  // Always resampling, also at the same rate, so that stretching can start
  // at any moment without resetting what the resampler holds.
  check(av_opt_set_int(resampler_.get(), "flags", SWR_FLAG_RESAMPLE, 0), settings_.input, "cannot convert its audio");
  check(swr_init(resampler_.get()), settings_.input, "cannot convert its audio");
  av_channel_layout_uninit(&resampler_layout_);
  check(av_channel_layout_copy(&resampler_layout_, &decoded.ch_layout), settings_.input, "cannot convert its audio");
  resampler_rate_ = decoded.sample_rate;
  resampler_format_ = decoded.format;
}

void audio_transcode::resample(const std::uint8_t* const* planes, int in_samples) {
  // An upper bound that counts what the resampler already holds, so it also fits a drain with no
  // input.
  const int capacity = swr_get_out_samples(resampler_.get(), in_samples);
  if (capacity <= 0) return;
  const auto channels = static_cast<std::size_t>(buffered_layout_.nb_channels);
  if (converted_.size() < channels * static_cast<std::size_t>(capacity)) {
    converted_.resize(channels * static_cast<std::size_t>(capacity));
    converted_planes_.resize(channels);
  }
  // Set anew on each call, because the planes are moved past the cut below. The spacing follows
  // the size of `converted_`, which only grows: after a call needing 2000 per channel, one needing
  // 1500 still spaces them 2000 apart.
  for (std::size_t c = 0; c < channels; ++c) {
    converted_planes_[c] = reinterpret_cast<std::uint8_t*>(converted_.data() + c * (converted_.size() / channels));
  }
  // A null input drains the resampler; an empty one would not.
  const int produced = check(swr_convert(resampler_.get(), converted_planes_.data(), capacity,
                                         const_cast<const std::uint8_t**>(planes), in_samples),
                             settings_.input, "cannot convert its audio");
  // A cut may span several calls: with 3000 to cut and 1024 produced each time, two calls are
  // swallowed whole and the third loses 952 and passes on 72.
  const int cut = static_cast<int>(std::min<std::int64_t>(to_cut_, produced));
  to_cut_ -= cut;
  if (produced > cut) {
    for (auto& plane : converted_planes_) plane += cut * sizeof(float);
    const int fading = std::min(fade_in_left_, produced - cut);
    for (int i = 0; i < fading; ++i) {
      // Where the fade stands, as it may also span calls: with a fade of 480 and 380 left, this
      // call goes on from step 100.
      const int from_start = fade_samples() - fade_in_left_ + i;
      const auto gain = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * (from_start + 0.5) / fade_samples()));
      for (std::uint8_t* plane : converted_planes_) reinterpret_cast<float*>(plane)[i] *= gain;
    }
    fade_in_left_ -= fading;
    if (judge_) {
      judge_->add(reinterpret_cast<const float*>(converted_planes_[0]),
                  reinterpret_cast<const float*>(converted_planes_[1]), produced - cut);
    }
    buffer(converted_planes_.data(), produced - cut);
  }
}

void audio_transcode::buffer(std::uint8_t** planes, int samples) {
  if (av_audio_fifo_write(buffered_.get(), reinterpret_cast<void**>(planes), samples) < samples) {
    throw std::bad_alloc();
  }
  // Never lowered when the encoder reads, so it stays a position on the output's timeline, as
  // `handle` needs.
  buffered_total_ += samples;
}

void audio_transcode::encode_buffered(bool final) {
  if (!encoder_) {
    // Until the judge has settled, nothing is read and the sound piles up in the buffer; at the
    // end its answer is taken as it stands.
    if (!final && !judge_->settled()) return;
    open_encoder(judge_->same());
  }
  const int frame_size = encoder_->frame_size;
  const bool mixing = buffered_layout_.nb_channels != encoder_->ch_layout.nb_channels;
  // The last few milliseconds stay buffered, for a fade should another
  // recording start after them.
  const int kept = final ? 0 : fade_samples();
  // With frames of 1024 and a fade of 240, reading waits for 1264 samples. At the end nothing is
  // kept and the rest goes out as a short chunk: 1500 gives 1024 and 476.
  while (av_audio_fifo_size(buffered_.get()) >= frame_size + kept ||
         (final && av_audio_fifo_size(buffered_.get()) > 0)) {
    chunk_->nb_samples = std::min(frame_size, av_audio_fifo_size(buffered_.get()));
    AVFrame* read_into = mixing ? pair_.get() : chunk_.get();
    av_audio_fifo_read(buffered_.get(), reinterpret_cast<void**>(read_into->data), chunk_->nb_samples);
    if (mixing) {
      // The two channels are the same: their mean is either one.
      const auto* left = reinterpret_cast<const float*>(pair_->data[0]);
      const auto* right = reinterpret_cast<const float*>(pair_->data[1]);
      auto* mono = reinterpret_cast<float*>(chunk_->data[0]);
      for (int i = 0; i < chunk_->nb_samples; ++i) mono[i] = 0.5f * (left[i] + right[i]);
    }
    pieces_->add(reinterpret_cast<const float* const*>(chunk_->extended_data), chunk_->nb_samples);
  }
}

}  // namespace quorvel::converter
