#pragma once

#include <cstdint>
#include <string>

#include "ffmpeg_support.hpp"

namespace quorvel::converter {

// Sends one packet (nullptr drains the decoder) and hands every frame it
// gives to `handle`. A damaged packet or frame is counted and skipped, so
// the rest of the file still converts.
template <typename Handle>
void decode_packet(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, std::int64_t& damaged,
                   const native_string& file, const std::string& what, Handle&& handle) {
  const int sent = avcodec_send_packet(decoder, packet);
  if (sent == AVERROR_INVALIDDATA) {
    ++damaged;
  } else if (sent != AVERROR_EOF) {
    check(sent, file, what);
  }
  for (;;) {
    const int received = avcodec_receive_frame(decoder, frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    if (received == AVERROR_INVALIDDATA) {
      ++damaged;
      continue;
    }
    check(received, file, what);
    handle(frame);
    av_frame_unref(frame);
  }
}

}  // namespace quorvel::converter
