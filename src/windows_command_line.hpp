#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Quotes one argument so that the Microsoft C runtime's parser (and
// CommandLineToArgvW) gives it back unchanged, whatever it holds.
std::wstring quote_windows_argument(std::wstring_view argument);

// A whole command line: the program's path, then each argument quoted.
std::wstring windows_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

}  // namespace quorvel
