#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "conversion_settings.hpp"
#include "decoding.hpp"
#include "ffmpeg_support.hpp"
#include "mp4_writer.hpp"

namespace quorvel::converter {

// True when the track is H.264 that MP4 players take as it is (8-bit 4:2:0).
bool can_copy_video(const AVCodecParameters* parameters);

// Copies an H.264 track as it stands, timestamps moved by `start_offset`.
// Matroska keeps presentation times only; the decode times MP4 needs are
// derived from them over the stream's reordering window (B-frames), so
// every picture keeps its own time and place.
class video_copy {
 public:
  video_copy(const AVStream* input, mp4_writer& writer, int output_index, std::int64_t start_offset);
  void send(AVPacket* packet);
  void finish();

 private:
  void release(bool draining);

  const AVStream* input_;
  mp4_writer& writer_;
  int output_index_;
  std::int64_t start_offset_;
  std::deque<packet_ptr> waiting_;       // in decode order, not yet written
  std::multiset<std::int64_t> unused_;   // presentation times not yet given out as decode times
  int reorder_depth_ = -1;               // pictures; known once the first window is seen
  std::int64_t lead_step_ = 1;           // decode-time step for the pictures before the first shown
  std::int64_t first_shown_ = 0;
  std::int64_t released_ = 0;
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  std::int64_t last_dts_ = AV_NOPTS_VALUE;
};

// Decodes, brings every picture to 8-bit 4:2:0 limited range with square
// pixels at the first picture's display shape (made even), and encodes it
// with x264, keeping each picture's own timestamp.
class video_transcode {
 public:
  video_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer, int output_index,
                  std::int64_t start_offset);
  void send(const AVPacket* packet);
  void finish();
  std::int64_t skipped_at_start() const { return decoder_.skipped_at_start(); }
  std::int64_t damaged_packets() const { return decoder_.damaged(); }

 private:
  void handle(AVFrame* decoded);
  void open_encoder(const AVFrame& first);
  AVFrame* to_encoder_format(AVFrame* decoded);
  void encode(const AVFrame* frame);

  const AVStream* input_;
  const conversion_settings& settings_;
  mp4_writer& writer_;
  int output_index_;
  std::int64_t start_offset_;
  track_decoder decoder_;
  codec_context encoder_;
  frame_ptr converted_ = make_frame();
  packet_ptr encoded_ = make_packet();
  scaler scaler_;
  int scaler_width_ = 0, scaler_height_ = 0, scaler_format_ = -1, scaler_range_ = -1;
  AVColorSpace colorspace_ = AVCOL_SPC_UNSPECIFIED;
  std::int64_t last_pts_ = AV_NOPTS_VALUE;
  std::int64_t last_step_ = 0;
  std::map<std::int64_t, std::int64_t> durations_;  // by pts, for frames inside the encoder
};

}  // namespace quorvel::converter
