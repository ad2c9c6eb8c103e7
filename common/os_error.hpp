#pragma once

#include "native_text.hpp"

namespace quorvel {

// errno on POSIX, GetLastError() on Windows, in words.
native_string describe_os_error(int code);

}  // namespace quorvel
