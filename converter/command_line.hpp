#pragma once

#include <optional>
#include <span>
#include <string>

#include "conversion_settings.hpp"

namespace quorvel::converter {

struct parsed_command_line {
  enum class action { convert, help, version, usage_error };
  action what = action::usage_error;
  conversion_settings settings;
  std::string problem;  // for usage_error
  std::string warning;  // for convert: something ignored, worth a line
};

// hb.exe -i INPUT -o OUTPUT [--crf N] [--preset NAME] [--threads N] | -h | --help | --version
// `threads_variable_value` is QUORVEL_THREADS from the environment, if set;
// only a conversion without --threads looks at it, and a malformed one is
// ignored with a warning, so a host's typo never stops conversions.
parsed_command_line parse_command_line(std::span<const native_string> arguments,
                                       const std::optional<std::string>& threads_variable_value = std::nullopt);

std::string usage_text();

}  // namespace quorvel::converter
