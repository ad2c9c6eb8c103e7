/*
 * Asks Windows itself for the code page, the converted text and the file attribute.
 */
#include <windows.h>

#include "native_text.hpp"
#include "system_text.hpp"

namespace quorvel::testing {

std::string as_redirected_line(std::string_view utf8) {
  const native_string wide = native_from_utf8(utf8);
  // WideCharToMultiByte fails on a length of 0.
  if (wide.empty()) return "\r\n";
  // This call only measures. The flag turns a character the code page lacks into '?', not a
  // look-alike.
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, "?", nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                      "?", nullptr);
  return bytes + "\r\n";
}

unsigned ansi_code_page() { return GetACP(); }

bool hidden_from_view(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // The failure value has every bit set, so a missing file would otherwise seem hidden.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

}  // namespace quorvel::testing
