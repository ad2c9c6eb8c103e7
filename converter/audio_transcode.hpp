#pragma once

#include <cstdint>
#include <vector>

#include "conversion_settings.hpp"
#include "decoding.hpp"
#include "ffmpeg_support.hpp"
#include "mp4_writer.hpp"
#include "sound_timing.hpp"

namespace quorvel::converter {

// Decodes any audio and encodes AAC-LC (mono stays mono, more channels are
// mixed down to stereo without clipping). The output is one unbroken run of
// samples from the common start, following the timestamps (already placed
// on the file's timeline) as sound_timing decides: drift and jitter are
// absorbed by stretching, a track that starts late or a real hole gets
// silence, a real overlap is cut, so every sound plays at its time in any
// player.
class audio_transcode {
 public:
  audio_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer, int output_index);
  ~audio_transcode();
  audio_transcode(const audio_transcode&) = delete;
  audio_transcode& operator=(const audio_transcode&) = delete;
  void send(const AVPacket* packet);
  void finish();
  std::int64_t skipped_at_start() const { return decoder_.skipped_at_start(); }
  std::int64_t damaged_packets() const { return decoder_.damaged(); }

 private:
  void handle(const AVFrame* decoded);
  void prepare_resampler(const AVFrame& decoded);
  void add_silence(std::int64_t samples, const AVFrame& like);
  void resample(const std::uint8_t* const* planes, int samples);
  void buffer(std::uint8_t** planes, int samples);
  void encode_buffered(bool final);
  void encode(const AVFrame* frame);

  const AVStream* input_;
  const conversion_settings& settings_;
  mp4_writer& writer_;
  int output_index_;
  track_decoder decoder_;
  codec_context encoder_;
  resampler resampler_;
  AVChannelLayout resampler_layout_{};
  int resampler_rate_ = 0, resampler_format_ = -1;
  audio_fifo buffered_;
  std::vector<float> converted_;          // reused for every frame
  std::vector<std::uint8_t*> converted_planes_;
  frame_ptr silence_ = make_frame();     // in the decoder's format
  frame_ptr chunk_ = make_frame();
  packet_ptr encoded_ = make_packet();
  sound_timing timing_;
  // In samples at the encoder's rate, from the common start.
  std::int64_t buffered_total_ = 0;  // put into the FIFO so far
  std::int64_t encoded_total_ = 0;   // taken out of it
  std::int64_t to_cut_ = 0;          // coming samples that overlap earlier ones
  double unstretched_ = 0;           // where the next sound lands without stretching
};

}  // namespace quorvel::converter
