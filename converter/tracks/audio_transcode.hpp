#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "channel_judge.hpp"
#include "conversion_settings.hpp"
#include "decoding.hpp"
#include "ffmpeg_support.hpp"
#include "mp4_writer.hpp"
#include "pipeline.hpp"
#include "sound_pieces.hpp"
#include "sound_timing.hpp"

namespace quorvel::converter {

// Decodes any audio and encodes AAC-LC: mono, and stereo whose two channels
// are the same over the first seconds of sound, as mono at 96 kb/s; other
// stereo, and more channels mixed down to it without clipping, at 128 kb/s.
// Stereo is held back until that is known, as the encoder's channels go
// into the file's header. The output is one unbroken run of
// samples from the common start, following the timestamps (already placed
// on the file's timeline) as sound_timing decides: drift and jitter are
// absorbed by stretching, a track that starts late or a real hole gets
// silence, a real overlap is cut, so every sound plays at its time in any
// player. The samples are encoded in pieces (sound_pieces), on the
// conversion's sound encoders.
class audio_transcode {
 public:
  // drift: the sound device's, over the whole file, when known.
  audio_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer, int output_index,
                  std::optional<double> drift, pipeline& shared);
  ~audio_transcode();
  audio_transcode(const audio_transcode&) = delete;
  audio_transcode& operator=(const audio_transcode&) = delete;
  // `afresh`: another recording starts with this packet (two appended).
  // `silence_before`: microseconds of a hole the plan kept right before it.
  void send(const AVPacket* packet, bool afresh = false, std::int64_t silence_before = 0);
  void finish();
  // The rest of the file has been read this far (seconds on its clock):
  // sound that starts later does not hold the header back beyond a limit.
  void file_reached(double seconds);
  std::int64_t skipped_at_start() const { return decoder_.skipped_at_start(); }
  std::int64_t damaged_packets() const { return decoder_.damaged(); }

 private:
  void open_encoder(bool mono);
  void start_again();
  void fade_out_buffered();
  int fade_samples() const { return rate_ / 200; }
  void handle(const AVFrame* decoded);
  bool same_source(const AVFrame& decoded) const;
  void play(const AVFrame& decoded, double stretch);
  void prepare_resampler(const AVFrame& decoded);
  void add_silence(std::int64_t samples, const AVFrame& like);
  void resample(const std::uint8_t* const* planes, int samples);
  void buffer(std::uint8_t** planes, int samples);
  void encode_buffered(bool final);

  const AVStream* input_;
  const conversion_settings& settings_;
  mp4_writer& writer_;
  int output_index_;
  track_decoder decoder_;
  const int rate_;                        // the encoder's
  AVChannelLayout buffered_layout_{};     // what the resampler makes
  std::optional<channel_judge> judge_;    // while stereo may yet be mono
  codec_context encoder_;
  resampler resampler_;
  AVChannelLayout resampler_layout_{};
  int resampler_rate_ = 0, resampler_format_ = -1;
  audio_fifo buffered_;
  std::vector<float> converted_;          // reused for every frame
  std::vector<std::uint8_t*> converted_planes_;
  frame_ptr silence_ = make_frame();     // in the decoder's format
  frame_ptr chunk_ = make_frame();
  frame_ptr pair_ = make_frame();         // stereo read for a mono encoder
  sound_timing timing_;
  // In samples at the encoder's rate, from the common start.
  std::int64_t buffered_total_ = 0;  // put into the FIFO so far
  std::int64_t to_cut_ = 0;          // coming samples that overlap earlier ones
  double unstretched_ = 0;           // where the next sound lands without stretching
  // Holes the plan kept, before the sound stamped `before` (the input's
  // time base), in samples at the encoder's rate, in order.
  struct planned_silence {
    std::int64_t before;
    std::int64_t samples;
  };
  std::deque<planned_silence> planned_;
  bool lost_ = false;  // the decoder lost sound: the next piece stands at its time at once
  double stretch_ = 0;          // the latest decided
  // Where two recordings meet, the earlier fades out and the later in over
  // a few milliseconds: a step there clicks, and AAC overshoots on a step.
  bool afresh_ = false;         // the next piece starts another recording
  int fade_in_left_ = 0;        // samples of the later recording still fading in
  std::vector<float> faded_;    // reused to fade what is buffered
  pipeline& shared_;
  std::optional<sound_pieces> pieces_;  // once the encoder is open; last, as its threads use the rest
};

}  // namespace quorvel::converter
