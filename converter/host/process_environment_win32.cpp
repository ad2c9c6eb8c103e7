/*
 * Asks Win32 about the process's surroundings, turning the system's UTF-16 text into UTF-8 for
 * callers.
 */
#include <io.h>
#include <windows.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "native_text.hpp"
#include "process_environment.hpp"

namespace quorvel::converter {

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::optional<std::string> environment_variable(const char* name) {
  const native_string wide_name = native_from_ascii(name);
  std::wstring value(64, L'\0');
  // Repeats until the value fits, since it may grow between two calls.
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;  // unset, or set and empty
    // Success leaves the terminator uncounted: 63 characters fit the first buffer, 64 return 65
    // and take another round.
    if (length < value.size()) {
      value.resize(length);
      return utf8_from_native(value);
    }
    value.resize(length);  // too small: `length` counts the terminator
  }
}

unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  // The call can succeed with a zero mask when the process spans several processor groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    // One bit per allowed core: mask 0b1011 gives 3.
    return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
  }
  return std::thread::hardware_concurrency();
}

// The process heap keeps large blocks apart by itself.
void prepare_memory_for_threads() {}

}  // namespace quorvel::converter
