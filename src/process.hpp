#pragma once

#include <span>

#include "launcher_pid.hpp"
#include "native_text.hpp"

namespace quorvel {

struct process_result {
  // lost: it started, but how it ended could not be learned.
  enum class ending { not_started, exited, signaled, lost };
  ending how;
  // not_started, lost: the OS error code; exited: the exit status; signaled: the signal number.
  int code;
};

// Starts `program` (an absolute path, no search) with `arguments` after its
// own name, standard output and error on the null device, standard input the
// caller's (or the null device when the caller has none), nothing else
// inherited and no window; waits for it without a time limit. On POSIX the
// child finds the caller's id in `launcher_pid_variable`, to end with it.
process_result run_hidden(const native_string& program, std::span<const native_string> arguments);

}  // namespace quorvel
