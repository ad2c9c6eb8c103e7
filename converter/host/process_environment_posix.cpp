/*
 * Answers two questions about the process's surroundings through POSIX calls.
 */
#include <unistd.h>

#include <cstdlib>

#include "process_environment.hpp"

namespace quorvel::converter {

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied, since a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

}  // namespace quorvel::converter
