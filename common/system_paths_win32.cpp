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
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` is the size needed
  }
}

native_string long_path_form(const native_string& path) {
  // Below this, every call takes the path as it is (a folder must leave
  // room for an 8.3 name).
  constexpr std::size_t short_enough = MAX_PATH - 12;
  if (path.size() < short_enough || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  const auto full = full_path(path);
  if (!full) return path;
  if (full->starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full->substr(2);
  return L"\\\\?\\" + *full;
}

}  // namespace quorvel
