#pragma once

#include <cstdint>
#include <string>

#include "conversion_settings.hpp"
#include "interrupts.hpp"
#include "progress_meter.hpp"

namespace quorvel::converter {

struct conversion_report {
  std::int64_t skipped_at_start = 0;  // undecodable packets before the first picture or sound
  std::int64_t damaged_packets = 0;   // undecodable packets after it
  int clock_breaks = 0;               // where the timestamps jump back or far ahead
  int damaged_times = 0;              // times that the packets around them contradict
  int repeated_packets = 0;           // sent twice, left out
  std::string input_warning;  // e.g. the file ends early; empty when clean
};

// What to tell the user about a damaged input; empty when clean.
std::string conversion_note(const conversion_report& report);

// Converts settings.input into a complete MP4 at settings.output, or throws
// conversion_error / conversion_interrupted leaving settings.output as it was.
conversion_report convert(const conversion_settings& settings, progress_meter& progress);

}  // namespace quorvel::converter
