#pragma once

#include <optional>

#include "native_text.hpp"

namespace quorvel {

// Where the running executable really lies, or nothing if the OS cannot say.
std::optional<native_string> executable_path();

// Absolute and normal in the platform's way; the file system is not consulted
// beyond the current directory.
std::optional<native_string> full_path(const native_string& path);

}  // namespace quorvel
