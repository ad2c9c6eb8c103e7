/*
 * Converts between UTF-8 and native path text through std::filesystem::path, whose char8_t side is
 * UTF-8 on every system, whatever the code page.
 */
#include "test_text.hpp"

#include <filesystem>

namespace quorvel::testing {

native_string native(std::string_view utf8) {
  const std::u8string bytes(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return std::filesystem::path(bytes).native();
}

std::string utf8(const native_string& text) {
  const auto bytes = std::filesystem::path(text).u8string();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace quorvel::testing
