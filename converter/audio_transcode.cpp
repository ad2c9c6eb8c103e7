#include "audio_transcode.hpp"

#include "decoding.hpp"

#include <array>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace quorvel::converter {
namespace {

constexpr AVSampleFormat encoder_format = AV_SAMPLE_FMT_FLTP;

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
    : input_(input), settings_(settings), writer_(writer), output_index_(output_index), start_offset_(start_offset) {
  const AVCodec* decoder = avcodec_find_decoder(input->codecpar->codec_id);
  decoder_.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
  bool opened = decoder_ && avcodec_parameters_to_context(decoder_.get(), input->codecpar) >= 0;
  if (opened) {
    decoder_->pkt_timebase = input->time_base;
    opened = avcodec_open2(decoder_.get(), decoder, nullptr) >= 0;
  }
  if (!opened) {
    throw conversion_error(settings.input, std::string("cannot decode its audio (") +
                                               avcodec_get_name(input->codecpar->codec_id) + ")");
  }
  if (decoder_->sample_rate <= 0) throw conversion_error(settings.input, "its audio track has no sample rate");

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) throw conversion_error(settings.output, "this build has no AAC encoder");
  encoder_.reset(avcodec_alloc_context3(aac));
  if (!encoder_) throw std::bad_alloc();
  encoder_->sample_rate = aac_sample_rate(decoder_->sample_rate);
  encoder_->sample_fmt = encoder_format;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  check(av_channel_layout_copy(&encoder_->ch_layout, decoder_->ch_layout.nb_channels == 1 ? &mono : &stereo),
        settings.output, "cannot set up the audio");
  encoder_->bit_rate = audio_bit_rate;
  encoder_->profile = FF_PROFILE_AAC_LOW;
  encoder_->time_base = {1, encoder_->sample_rate};
  encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(encoder_.get(), aac, nullptr), settings.output, "cannot start the AAC encoder");

  buffered_.reset(av_audio_fifo_alloc(encoder_format, encoder_->ch_layout.nb_channels, encoder_->frame_size));
  if (!buffered_) throw std::bad_alloc();
  writer_.configure_stream(output_index_, encoder_.get());
}

audio_transcode::~audio_transcode() { av_channel_layout_uninit(&resampler_layout_); }

void audio_transcode::send(const AVPacket* packet) {
  decode_packet(decoder_.get(), packet, decoded_.get(), damaged_, settings_.input, "cannot decode its audio",
                [this](AVFrame* frame) { handle(frame); });
}

void audio_transcode::finish() {
  send(nullptr);
  if (resampler_) resample(nullptr);  // what the resampler still holds
  encode_buffered(true);
  encode(nullptr);
}

void audio_transcode::handle(const AVFrame* decoded) {
  if (next_pts_ == AV_NOPTS_VALUE) {
    // Audio is timed from its first sample, on the same clock as the video.
    const std::int64_t first = decoded->best_effort_timestamp;
    next_pts_ = first == AV_NOPTS_VALUE ? 0
                                        : av_rescale_q(first - start_offset_, input_->time_base, encoder_->time_base);
  }
  resample(decoded);
  encode_buffered(false);
}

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
    resampler_.reset(raw);
    check(swr_init(resampler_.get()), settings_.input, "cannot convert its audio");
    av_channel_layout_uninit(&resampler_layout_);
    check(av_channel_layout_copy(&resampler_layout_, &decoded->ch_layout), settings_.input,
          "cannot convert its audio");
    resampler_rate_ = decoded->sample_rate;
    resampler_format_ = decoded->format;
  }
  const int in_samples = decoded ? decoded->nb_samples : 0;
  const int capacity = swr_get_out_samples(resampler_.get(), in_samples);
  if (capacity <= 0) return;
  const int channels = encoder_->ch_layout.nb_channels;
  std::vector<std::vector<float>> planes(channels, std::vector<float>(capacity));
  std::vector<std::uint8_t*> pointers;
  for (auto& plane : planes) pointers.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
  const int produced = check(swr_convert(resampler_.get(), pointers.data(), capacity,
                                         decoded ? const_cast<const std::uint8_t**>(decoded->extended_data) : nullptr,
                                         in_samples),
                             settings_.input, "cannot convert its audio");
  if (produced > 0 &&
      av_audio_fifo_write(buffered_.get(), reinterpret_cast<void**>(pointers.data()), produced) < produced) {
    throw std::bad_alloc();
  }
}

void audio_transcode::encode_buffered(bool final) {
  const int frame_size = encoder_->frame_size;
  while (av_audio_fifo_size(buffered_.get()) >= frame_size || (final && av_audio_fifo_size(buffered_.get()) > 0)) {
    av_frame_unref(chunk_.get());
    chunk_->nb_samples = std::min(frame_size, av_audio_fifo_size(buffered_.get()));
    chunk_->format = encoder_format;
    chunk_->sample_rate = encoder_->sample_rate;
    check(av_channel_layout_copy(&chunk_->ch_layout, &encoder_->ch_layout), settings_.output, "cannot hold audio");
    check(av_frame_get_buffer(chunk_.get(), 0), settings_.output, "cannot hold audio");
    av_audio_fifo_read(buffered_.get(), reinterpret_cast<void**>(chunk_->data), chunk_->nb_samples);
    chunk_->pts = next_pts_;
    next_pts_ += chunk_->nb_samples;
    encode(chunk_.get());
  }
}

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
