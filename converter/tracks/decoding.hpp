#pragma once

#include <cstdint>
#include <string>

#include "ffmpeg_support.hpp"

namespace quorvel::converter {

// One track's decoder: its context, the frame it fills and the count of
// damaged packets it skipped, so the rest of the file still converts.
class track_decoder {
 public:
  // Throws conversion_error naming `file` when the track cannot be decoded;
  // `kind` is "video" or "audio"; `threads` 0 for one per core.
  track_decoder(const AVStream* input, const native_string& file, const char* kind, int threads);

  // Sends one packet (nullptr drains the decoder) and hands every frame it
  // gives to `handle`.
  template <typename Handle>
  void send(const AVPacket* packet, Handle&& handle) {
    const int sent = avcodec_send_packet(context_.get(), packet);
    if (sent == AVERROR_INVALIDDATA) {
      note_damage();
    } else if (sent != AVERROR_EOF) {
      check(sent, file_, failure_);
    }
    for (;;) {
      const int received = avcodec_receive_frame(context_.get(), frame_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (received == AVERROR_INVALIDDATA) {
        note_damage();
        continue;
      }
      check(received, file_, failure_);
      decoded_any_ = true;
      handle(frame_.get());
      av_frame_unref(frame_.get());
    }
  }

  // Drains this decoder (its frames to `handle`) and starts a new one, as at
  // the file's start (Opus's pre-skip again): another recording starts here,
  // and the old one's state would carry into it as a click.
  template <typename Handle>
  void start_again(Handle&& handle) {
    send(nullptr, handle);
    open();
  }

  AVCodecContext* context() const { return context_.get(); }
  // Damaged packets before the first picture or sound, and after it.
  std::int64_t skipped_at_start() const { return skipped_at_start_; }
  std::int64_t damaged() const { return damaged_; }

 private:
  void open();
  void note_damage() { ++(decoded_any_ ? damaged_ : skipped_at_start_); }

  const AVStream* input_;
  const native_string& file_;
  int threads_;
  std::string failure_;
  codec_context context_;
  frame_ptr frame_ = make_frame();
  bool decoded_any_ = false;
  std::int64_t skipped_at_start_ = 0;
  std::int64_t damaged_ = 0;
};

}  // namespace quorvel::converter
