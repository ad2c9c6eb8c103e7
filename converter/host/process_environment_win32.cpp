/*
 * Asks Windows the same two questions, converting names and values between UTF-8 and wide text.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "native_text.hpp"
#include "process_environment.hpp"

namespace quorvel::converter {

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::optional<std::string> environment_variable(const char* name) {
  const native_string wide_name = native_from_ascii(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;  // unset, or set and empty
    if (length < value.size()) {
      value.resize(length);
      return utf8_from_native(value);
    }
    // A 100-character value gives 101 here; the next pass returns 100, which is below 101, and
    // trims the string to that.
    value.resize(length);  // too small: `length` counts the terminator
  }
}

}  // namespace quorvel::converter
