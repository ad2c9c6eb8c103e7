#pragma once

#include <string>

#include "native_text.hpp"

namespace quorvel::converter {

// Chosen for speed, because the host waits for the conversion.
inline constexpr int default_crf = 23;
inline constexpr char default_preset[] = "veryfast";
inline constexpr int audio_bit_rate = 160'000;

struct conversion_settings {
  native_string input;
  native_string output;
  int crf = default_crf;
  std::string preset = default_preset;
};

}  // namespace quorvel::converter
