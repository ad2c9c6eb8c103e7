/*
 * Turns FFmpeg's failure conventions, negative codes and null allocations, into C++ exceptions.
 */
#include "ffmpeg_support.hpp"

#include <array>

namespace quorvel::converter {

std::string av_error_text(int error) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  if (av_strerror(error, text.data(), text.size()) < 0) return "error " + std::to_string(error);
  return text.data();
}

// Non-negative results pass through, so a call that returns a count or an index can be wrapped in
// place.
int check(int result, const native_string& file, const std::string& what) {
  if (result < 0) throw conversion_error(file, what + ": " + av_error_text(result));
  return result;
}

// Never returns null: a failed allocation throws.
frame_ptr make_frame() {
  frame_ptr frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

packet_ptr make_packet() {
  packet_ptr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

}  // namespace quorvel::converter
