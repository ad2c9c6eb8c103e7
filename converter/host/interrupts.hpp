#pragma once

namespace quorvel::converter {

// SIGINT/SIGTERM/SIGHUP (Windows: Ctrl+C, Ctrl+Break, closing the console)
// only raise a flag; the conversion notices it, cleans up and then ends. A
// signal ignored when the program started (nohup) stays ignored.
void install_interrupt_handlers();
int pending_interrupt();  // 0 when none, else what arrived
[[noreturn]] void end_as_interrupted(int interrupt);

// Raised when an interrupt arrives; the partial output is gone by then.
struct conversion_interrupted {
  int interrupt;
};

// Started by the launcher, the converter ends like on an interrupt when the
// launcher dies, even by SIGKILL (Windows: the launcher's job ends it).
// Throws std::system_error.
void end_with_launcher();

}  // namespace quorvel::converter
