#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>

#include "interrupts.hpp"
#include "launcher_pid.hpp"

namespace quorvel::converter {
namespace {

// Set by the signal handler, read by FFmpeg's threads too.
std::atomic<int> interrupt_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void note_interrupt(int signal_number) { interrupt_received = signal_number; }

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  // Past a file size limit, a write then fails and is reported and cleaned
  // up like a full disk, instead of killing the process halfway.
  std::signal(SIGXFSZ, SIG_IGN);
}

void end_with_launcher() {
  // The launcher names itself; a converter started any other way is left to
  // its caller.
  const char* launcher = std::getenv(launcher_pid_variable);
  if (launcher == nullptr) return;
  // A signal of its own, so that one the host chose to ignore still works
  // here and a stray SIGTERM is not mistaken for it.
  constexpr int launcher_died = SIGUSR1;
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  if (sigaction(launcher_died, &action, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch the launcher");
  }
  // A mask the host set survives exec: blocked, the signal would never come.
  // FFmpeg's threads, started later, inherit this thread's mask.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, launcher_died);
  if (const int error = pthread_sigmask(SIG_UNBLOCK, &watched, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot watch the launcher");
  }
  if (prctl(PR_SET_PDEATHSIG, launcher_died) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch the launcher");
  }
  // Gone before the watch was set: nothing would ever send the signal.
  if (std::to_string(getppid()) != launcher) interrupt_received = launcher_died;
}

int pending_interrupt() { return interrupt_received.load(); }

void end_as_interrupted(int interrupt) {
  // Ends the way the signal would have, so a calling shell sees it.
  std::signal(interrupt, SIG_DFL);
  std::raise(interrupt);
  std::_Exit(128 + interrupt);
}

}  // namespace quorvel::converter
