#pragma once

#include <string>

#include "native_text.hpp"

namespace quorvel::converter {

// Chosen for speed, because the host waits for the conversion.
inline constexpr int default_crf = 23;
inline constexpr char default_preset[] = "veryfast";
// With the default preset x264 looks back at 4 pictures instead of 1: a
// lesson returns to what it showed (a cursor moving back, a page scrolled
// on, the slide behind a closed window), which costs no more CPU (measured
// in docs/benchmarks.md). A chosen --preset keeps x264's own count.
inline constexpr int default_preset_references = 4;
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
  int crf = default_crf;
  std::string preset = default_preset;
  int threads = 0;  // 0: one per core
};

}  // namespace quorvel::converter
