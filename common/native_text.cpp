/*
 * Converts between UTF-8 or ASCII and the native form, leaving the work to std::filesystem::path.
 */
#include "native_text.hpp"

namespace quorvel {

native_string native_from_ascii(std::string_view ascii) {
  return native_string(ascii.begin(), ascii.end());
}

native_string native_from_utf8(std::string_view utf8) {
  // char8_t marks the bytes as UTF-8; plain char would be read in the ANSI code page on Windows.
  const std::u8string bytes(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
  return std::filesystem::path(bytes).native();
}

std::string utf8_from_native(const native_string& text) {
  const auto bytes = std::filesystem::path(text).u8string();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace quorvel
