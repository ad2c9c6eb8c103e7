#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <optional>

#include "conversion_settings.hpp"
#include "decode_times.hpp"
#include "decoding.hpp"
#include "ffmpeg_support.hpp"
#include "mp4_writer.hpp"
#include "pipeline.hpp"
#include "stage.hpp"
#include "picture_colour.hpp"
#include "picture_fit.hpp"

namespace quorvel::converter {

// True when the track is H.264 that MP4 players take as it is (8-bit 4:2:0,
// its pixel shape in the stream itself).
bool can_copy_video(const AVStream* input);

// Copies an H.264 track as it stands, its times already placed on the
// file's timeline. Matroska keeps presentation times only; decode times
// come from decode_times, over the reordering depth the stream's parameter
// sets declare (or its level allows). Pictures before the first keyframe
// cannot be shown and are left out.
class video_copy {
 public:
  // last_lasts: microseconds the last picture shown lasts (0: unknown).
  video_copy(const AVStream* input, mp4_writer& writer, int output_index, std::int64_t last_lasts);
  void send(AVPacket* packet);
  void finish();
  std::int64_t skipped_at_start() const { return skipped_at_start_; }
  bool kept_any() const { return presented_.started(); }

 private:
  void release(bool draining);

  const AVStream* input_;
  mp4_writer& writer_;
  int output_index_;
  std::optional<decode_times> times_;  // once the reordering depth is known
  std::deque<packet_ptr> waiting_;     // in decode order, not yet written
  std::deque<packet_ptr> timed_;       // timed, waiting for how long each is shown
  picture_times presented_{false};
  std::int64_t skipped_at_start_ = 0;
  std::int64_t last_lasts_;  // in the stream's time base
};

// Decodes, brings every picture to 8-bit 4:2:0 limited range with square
// pixels at the first picture's display shape (made even; a picture of
// another shape fitted inside it, black bars beside), and encodes it
// with x264, keeping each picture's own timestamp (placed on the file's
// timeline). x264's settings come from what the opening shows (x264_choice).
// Decoding and encoding run on threads of their own when the conversion
// has them, a few pictures between them, so x264 is fed while the next
// picture is decoded.
class video_transcode {
 public:
  // opening_rate: pictures a second over the first minute (opening_picture_rate);
  // opening_changed: the share of each opening picture that changes
  // (opening_change), awaited when the first picture is encoded.
  video_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer, int output_index,
                  double opening_rate, std::shared_future<double> opening_changed, std::int64_t last_lasts,
                  pipeline& shared);
  void send(const AVPacket* packet);
  void finish();
  std::int64_t skipped_at_start() const { return decoder_.skipped_at_start(); }
  std::int64_t damaged_packets() const { return decoder_.damaged(); }

 private:
  void handle(AVFrame* decoded);
  void open_encoder(const AVFrame& first);
  AVFrame* to_encoder_format(AVFrame* decoded);
  void fit_into_converted(const AVFrame* decoded, const picture_area& area);
  void encode(const AVFrame* frame);
  void write_encoded(bool draining);

  const AVStream* input_;
  const conversion_settings& settings_;
  double opening_rate_;
  std::shared_future<double> opening_changed_;
  std::int64_t last_lasts_;  // microseconds
  mp4_writer& writer_;
  int output_index_;
  track_decoder decoder_;
  codec_context encoder_;
  frame_ptr converted_ = make_frame();
  frame_ptr fitted_ = make_frame();  // a picture of another shape, before its bars
  packet_ptr encoded_ = make_packet();
  scaler scaler_;
  int scaler_width_ = 0, scaler_height_ = 0, scaler_format_ = -1, scaler_range_ = -1;
  picture_area scaler_area_;
  picture_colour colour_;  // the output's tags, from the first picture
  picture_times presented_{true};
  std::int64_t last_keyframe_ = AV_NOPTS_VALUE;  // pts, latest known
  std::int64_t keyframe_gap_ = 0;                // in the encoder's time base
  std::map<std::int64_t, std::int64_t> durations_;  // by pts, for frames inside the encoder
  std::optional<decode_times> times_;               // x264's own reach back across pauses
  std::deque<packet_ptr> encoded_waiting_;
  std::deque<packet_ptr> timed_;  // timed, waiting for how long each is shown
  stage<frame_ptr> encoding_;  // last: its thread ends before the rest goes
};

}  // namespace quorvel::converter
