#pragma once

#include <optional>

#include "native_text.hpp"

namespace quorvel {

// Where the running executable really lies, or nothing if the OS cannot say.
std::optional<native_string> executable_path();

// Absolute and normal in the platform's way; the file system is not consulted
// beyond the current directory.
std::optional<native_string> full_path(const native_string& path);

// The same file, named so that the OS's file and process calls take it
// whatever its length (Windows: the \\?\ form for a long path; elsewhere
// unchanged). Short paths stay as they are.
native_string long_path_form(const native_string& path);

}  // namespace quorvel
