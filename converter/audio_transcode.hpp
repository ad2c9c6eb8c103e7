#pragma once

#include <cstdint>

#include "conversion_settings.hpp"
#include "ffmpeg_support.hpp"
#include "mp4_writer.hpp"

namespace quorvel::converter {

// Decodes any audio and encodes AAC-LC (mono stays mono, more channels
// become stereo), in 1024-sample frames timed from the first sample.
class audio_transcode {
 public:
  audio_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer, int output_index,
                  std::int64_t start_offset);
  ~audio_transcode();
  audio_transcode(const audio_transcode&) = delete;
  audio_transcode& operator=(const audio_transcode&) = delete;
  void send(const AVPacket* packet);
  void finish();
  std::int64_t damaged_packets() const { return damaged_; }

 private:
  void handle(const AVFrame* decoded);
  void resample(const AVFrame* decoded);
  void encode_buffered(bool final);
  void encode(const AVFrame* frame);

  const AVStream* input_;
  const conversion_settings& settings_;
  mp4_writer& writer_;
  int output_index_;
  std::int64_t start_offset_;
  codec_context decoder_;
  codec_context encoder_;
  resampler resampler_;
  AVChannelLayout resampler_layout_{};
  int resampler_rate_ = 0, resampler_format_ = -1;
  audio_fifo buffered_;
  frame_ptr decoded_ = make_frame();
  frame_ptr chunk_ = make_frame();
  packet_ptr encoded_ = make_packet();
  std::int64_t next_pts_ = AV_NOPTS_VALUE;  // in samples at the encoder's rate
  std::int64_t damaged_ = 0;
};

}  // namespace quorvel::converter
