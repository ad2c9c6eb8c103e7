#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "process_environment.hpp"

namespace quorvel::converter {

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied, since a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

unsigned usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
  return std::thread::hardware_concurrency();
}

void prepare_memory_for_threads() {
#if defined(__GLIBC__)
  // A fixed threshold also stops glibc from raising it after each large
  // block freed, which is what sends those blocks into the heaps.
  // Refused, the default stays: that costs memory, never the conversion.
  constexpr int mapped_from = 256 << 10;
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, mapped_from));
#endif
}

}  // namespace quorvel::converter
