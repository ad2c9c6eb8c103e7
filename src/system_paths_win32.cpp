/*
 * Asks Windows for the executable's path and for absolute paths, retrying with a larger buffer
 * until the answer fits and then trimming it.
 */
#include <windows.h>

#include <string>

#include "system_paths.hpp"

namespace quorvel {

std::optional<native_string> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}

std::optional<native_string> full_path(const native_string& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::nullopt;
    // On success the length leaves out the terminating null, otherwise it includes it: a
    // 300-character path first gives 301, then 300, which passes.
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` is the size needed
  }
}

}  // namespace quorvel
