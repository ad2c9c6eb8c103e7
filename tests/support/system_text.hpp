#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::testing {

// What a line of text (UTF-8) becomes when a program writes it to a pipe or
// a file: on Windows, the system's ANSI code page in force (a character it
// lacks becomes '?') and CR LF; elsewhere the same bytes and LF.
std::string as_redirected_line(std::string_view utf8);

// The ANSI code page in force; 0 where there is none.
unsigned ansi_code_page();

// Hidden from a user's view of the folder: the file attribute on Windows, a
// leading dot elsewhere.
bool hidden_from_view(const std::filesystem::path& file);

}  // namespace quorvel::testing
