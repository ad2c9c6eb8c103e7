#pragma once

#include <string>
#include <string_view>

#include "native_text.hpp"

namespace quorvel::testing {

// Test data is written in UTF-8 and converted to the program's own text.
native_string native(std::string_view utf8);
std::string utf8(const native_string& text);

}  // namespace quorvel::testing
