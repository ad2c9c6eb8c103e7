/*
 * Runs a program through posix_spawn with its output captured in two files, and lets tests wait
 * for it, signal it or ask whether a process still exists. The constructor builds the child's
 * descriptors, directory, signal mask and process group before spawning; wait() reaps the child
 * and then reads the files back. The process id kept in the state ties these steps together, and
 * the destructor uses it as a group id to end whatever is left.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "test_files.hpp"

extern char** environ;

namespace quorvel::testing {
namespace {

// The posix_spawn family returns its error number instead of setting errno, so the result is
// passed in directly.
void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

struct started_process::state {
  pid_t pid = 0;
  // Set by wait(), so that the destructor does not wait a second time for an id already collected.
  bool reaped = false;
  std::filesystem::path out_file, err_file;
};

started_process::started_process(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                                 const run_options& options)
    : state_(std::make_unique<state>()) {
  std::filesystem::create_directories(options.capture_directory);
  state_->out_file = options.capture_directory / "out";
  state_->err_file = options.capture_directory / "err";

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "file actions");
  check(posix_spawn_file_actions_addopen(&actions, 1, state_->out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        "out");
  check(posix_spawn_file_actions_addopen(&actions, 2, state_->err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        "err");
  if (options.without_standard_input) check(posix_spawn_file_actions_addclose(&actions, 0), "stdin");
  // File actions run in the order added: the output files are opened before the directory changes,
  // so relative capture paths still resolve against the parent's directory. A relative program
  // path resolves after the change.
  check(posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str()), "chdir");

  // Signals the program starts with ignored are ignored by a shell that then
  // becomes the program (same process): ignoring SIGCHLD here, even for a
  // moment, lets the kernel reap a program that ends at once, its status lost.
  std::string ignoring = "trap '' ";
  // For SIGINT and SIGHUP the script becomes: trap '' INT HUP && exec "$0" "$@". The shell takes
  // the first word after the script as $0, which is the program, and the rest as its arguments.
  for (const int signal_number : options.ignored_signals) ignoring += std::string(sigabbrev_np(signal_number)) + " ";
  ignoring += "&& exec \"$0\" \"$@\"";
  std::vector<char*> argv;
  if (!options.ignored_signals.empty()) {
    for (const char* shell : {"/bin/sh", "-c", ignoring.c_str()}) argv.push_back(const_cast<char*>(shell));
  }
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // A group of its own, so that whatever it starts ends with it.
  posix_spawnattr_t attributes;
  check(posix_spawnattr_init(&attributes), "attributes");
  check(posix_spawnattr_setpgroup(&attributes, 0), "group");
  sigset_t blocked;
  sigemptyset(&blocked);
  // The set replaces the mask the child would inherit, so with no blocked signals listed it starts
  // with none blocked, whatever the test runner blocks.
  for (const int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
  check(posix_spawnattr_setsigmask(&attributes, &blocked), "mask");
  check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK), "flags");
  // The first entry is the shell or the program itself, and no PATH search is made. The error is
  // kept until the attributes and actions are destroyed, as check() may throw.
  const int error = posix_spawn(&state_->pid, argv.front(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  check(error, "spawn");
}

started_process::~started_process() {
  // A test that failed halfway leaves nothing running: neither the program
  // nor what it started (a converter outliving its launcher, say).
  kill(-state_->pid, SIGKILL);
  if (state_->reaped) return;
  int status = 0;
  waitpid(state_->pid, &status, 0);
}

finished_process started_process::wait() {
  int status = 0;
  // A signal handled in the test process can interrupt the wait, which is then simply repeated.
  while (waitpid(state_->pid, &status, 0) == -1) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  state_->reaped = true;
  finished_process finished;
  finished.signaled = WIFSIGNALED(status);
  finished.status = finished.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
  finished.out = read_file(state_->out_file);
  finished.err = read_file(state_->err_file);
  return finished;
}

// Goes to the program alone, not its group, so what happens to its own children is left to the
// program.
void started_process::stop() { kill(state_->pid, SIGTERM); }

void started_process::kill_now() { kill(state_->pid, SIGKILL); }

long started_process::id() const { return state_->pid; }

finished_process run_captured(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                              const run_options& options) {
  return started_process(program, arguments, options).wait();
}

bool process_gone(long id, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Signal 0 delivers nothing and just tests the id. A child that has ended but was not reaped
    // still has its id, so it counts as present until wait() collects it.
    if (kill(static_cast<pid_t>(id), 0) == -1 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void set_environment(const std::string& name, const native_string& value) { setenv(name.c_str(), value.c_str(), 1); }

void clear_environment(const std::string& name) { unsetenv(name.c_str()); }

bool an_ended_launcher_lets_its_converter_clean_up() { return true; }

native_string open_inheritable_probe() {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "probe");
  return std::to_string(fd);
}

}  // namespace quorvel::testing
