/*
 * Writes one line to standard output or error straight through the descriptor, carrying on after
 * partial writes until it is all out.
 */
#include <unistd.h>

#include <cerrno>

#include "console.hpp"

namespace quorvel {

bool write_line(output_stream stream, native_string_view line) {
  const int fd = stream == output_stream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
  native_string whole(line);
  whole.push_back('\n');
  std::size_t written = 0;
  while (written < whole.size()) {
    const auto count = ::write(fd, whole.data() + written, whole.size() - written);
    if (count < 0) {
      // A signal came before any byte went out, so the same rest is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace quorvel
