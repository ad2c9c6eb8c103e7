/*
 * Words a Windows error code with the system's own message, less its trailing line break.
 */
#include <windows.h>

#include <string>

#include "os_error.hpp"

namespace quorvel {

native_string describe_os_error(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a new buffer's address through this argument, hence
  // the cast and the LocalFree below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Unsigned, so a code of -1 reads 4294967295.
  if (length == 0) return L"error " + std::to_wstring(static_cast<DWORD>(code));
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text;
}

}  // namespace quorvel
