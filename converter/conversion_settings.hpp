#pragma once

#include <optional>
#include <string>

#include "native_text.hpp"

namespace quorvel::converter {

// Chosen for speed, because the host waits for the conversion.
inline constexpr int default_crf = 23;
inline constexpr char default_preset[] = "veryfast";
// Change-driven capture (a shared screen, a browser's canvas: a picture
// only when something changed) runs below this many pictures a second over
// its first minute; a camera runs at its steady 25 or 30.
inline constexpr double change_driven_below = 24;
// There, and on pictures mostly left as they were, the default preset looks
// back at 4 pictures instead of 1: such a lesson returns to what it showed
// (a cursor moving back, a page scrolled on), for far fewer bytes at next
// to no CPU, while a camera's motion would pay for it in every picture
// (measured in docs/benchmarks.md). A chosen --preset keeps x264's own count.
inline constexpr int lesson_references = 4;
// And half a CRF step more: with those references a slides lesson at 23.5
// is still at the command line's default quality as it is seen, in about
// 10 % fewer bytes (measured in docs/benchmarks.md). A chosen --crf wins.
inline constexpr double change_driven_crf = 23.5;
// A still page under a webcam inset at a camera's rate keeps the default
// quality: a whole step more met the size goal on a made-up inset, but
// smoothed the face in a real browser's recording (docs/benchmarks.md).
inline constexpr double mostly_still_crf = default_crf;
// AAC-LC: speech keeps its full band at these (measured in docs/benchmarks.md).
inline constexpr int mono_bit_rate = 96'000;
inline constexpr int stereo_bit_rate = 128'000;
inline constexpr int max_threads = 64;
// Lets a host (through the launcher, which passes its environment on) leave
// cores free; the command line's --threads wins over it.
inline constexpr char threads_variable[] = "QUORVEL_THREADS";

struct conversion_settings {
  native_string input;
  native_string output;
  std::optional<int> crf;  // unset: chosen by the lesson's kind (x264_choice)
  std::string preset = default_preset;
  int threads = 0;  // 0: one per core
};

}  // namespace quorvel::converter
