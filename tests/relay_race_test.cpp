// The launcher's signal relay must never signal its child's id once the
// child is reaped: by then another process may hold it. Built with the
// linker wrapping waitpid and kill, so a signal arrives right after each
// reaping and every kill is seen.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "process.hpp"

extern "C" {
pid_t __real_waitpid(pid_t pid, int* status, int options);
int __real_kill(pid_t pid, int signal_number);

namespace {
volatile sig_atomic_t armed = 0;
volatile pid_t reaped = 0;
}  // namespace

pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  const pid_t result = __real_waitpid(pid, status, options);
  if (armed && result > 0) {
    reaped = result;
    raise(SIGTERM);  // the host's timeout, in the worst moment
  }
  return result;
}

int __wrap_kill(pid_t pid, int signal_number) {
  if (armed && reaped != 0 && pid == reaped) _exit(99);  // an id that is no longer the child's
  return __real_kill(pid, signal_number);
}
}

namespace quorvel {
namespace {

TEST(relay_race, a_signal_after_reaping_goes_to_no_one) {
  const pid_t runner = fork();
  ASSERT_NE(runner, -1);
  if (runner == 0) {
    armed = 1;
    const std::array<native_string, 0> none{};
    run_hidden("/bin/true", none);
    _exit(0);  // not reached: the launcher ends by the signal it received
  }
  int status = 0;
  ASSERT_EQ(__real_waitpid(runner, &status, 0), runner);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 99) << "the reaped child's id was signalled";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

}  // namespace
}  // namespace quorvel
