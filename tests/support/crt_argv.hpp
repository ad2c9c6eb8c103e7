#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// The Microsoft C runtime's command-line parsing, written out from its
// documented rules, to check quoting on any platform.
std::vector<std::wstring> parse_crt_command_line(std::wstring_view line);

}  // namespace quorvel::testing
