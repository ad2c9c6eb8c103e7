#pragma once

#include <string>
#include <string_view>

#include "native_text.hpp"

namespace quorvel::testing {

// Test data is written in UTF-8; short names keep the tables readable.
inline native_string native(std::string_view utf8) { return native_from_utf8(utf8); }
inline std::string utf8(const native_string& text) { return utf8_from_native(text); }

}  // namespace quorvel::testing
