/*
 * Words an errno value with strerror, copying the text out of the C library's storage.
 */
#include <cstring>

#include "os_error.hpp"

namespace quorvel {

native_string describe_os_error(int code) { return std::strerror(code); }

}  // namespace quorvel
