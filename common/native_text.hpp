#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// The operating system's own text: UTF-16 on Windows, bytes on POSIX.
// Paths pass through the program in this form, never re-encoded.
using native_string = std::filesystem::path::string_type;
using native_char = native_string::value_type;
using native_string_view = std::basic_string_view<native_char>;

// Widens an ASCII literal (markers, fixed texts) to the native form.
native_string native_from_ascii(std::string_view ascii);

// UTF-8 (messages, test data) to the native form, and back.
native_string native_from_utf8(std::string_view utf8);
std::string utf8_from_native(const native_string& text);

}  // namespace quorvel
