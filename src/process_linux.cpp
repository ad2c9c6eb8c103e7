#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

extern char** environ;

namespace quorvel {
namespace {

// Owns one posix_spawn helper object between its init and destroy calls.
template <typename object, int (*init)(object*), int (*destroy)(object*)>
class spawn_object {
 public:
  spawn_object() : error_(init(&object_)) {}
  ~spawn_object() {
    if (error_ == 0) destroy(&object_);
  }
  spawn_object(const spawn_object&) = delete;
  spawn_object& operator=(const spawn_object&) = delete;

  int error() const { return error_; }
  object* get() { return &object_; }

 private:
  object object_{};
  int error_;
};

using spawn_actions =
    spawn_object<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using spawn_attributes = spawn_object<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

bool descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// When the host ends the launcher, the converter must not live on: these
// signals are passed on to it, and the launcher ends the same way once it
// has. A signal the host chose to ignore (nohup) stays ignored, here and in
// the converter, which inherits that.
constexpr int passed_on[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<pid_t> running_child{0};
volatile std::sig_atomic_t received_signal = 0;
static_assert(std::atomic<pid_t>::is_always_lock_free);

extern "C" void pass_on(int signal_number) {
  received_signal = signal_number;
  const pid_t child = running_child.load();
  if (child > 0) kill(child, signal_number);
}

// Holds the signals back while the child starts (so none is lost before its
// pid is known) and puts the caller's handling back when done.
class signal_relay {
 public:
  signal_relay() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : passed_on) sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &caller_mask_);
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(passed_on); ++i) {
      if (sigaction(passed_on[i], nullptr, &caller_actions_[i]) != 0 || caller_actions_[i].sa_handler == SIG_IGN) {
        continue;
      }
      relayed_[i] = sigaction(passed_on[i], &action, nullptr) == 0;
    }
  }
  ~signal_relay() {
    running_child = 0;
    for (std::size_t i = 0; i < std::size(passed_on); ++i) {
      if (relayed_[i]) sigaction(passed_on[i], &caller_actions_[i], nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
  }
  signal_relay(const signal_relay&) = delete;
  signal_relay& operator=(const signal_relay&) = delete;

  const sigset_t& caller_mask() const { return caller_mask_; }
  void watch(pid_t child) {
    running_child = child;
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);  // what arrived meanwhile is passed on now
  }
  // Called once the child has ended but before it is reaped, while its id
  // cannot yet belong to another process.
  void forget_child() { running_child = 0; }

 private:
  sigset_t caller_mask_{};
  struct sigaction caller_actions_[std::size(passed_on)] {};
  bool relayed_[std::size(passed_on)] {};
};

// A host that ignores SIGCHLD (the setting survives exec) would have the
// child reaped by the kernel, its status lost; the default is in force while
// the child runs.
class child_status_kept {
 public:
  child_status_kept() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    error_ = sigaction(SIGCHLD, &action, &caller_action_) == 0 ? 0 : errno;
  }
  ~child_status_kept() {
    if (error_ == 0) sigaction(SIGCHLD, &caller_action_, nullptr);
  }
  child_status_kept(const child_status_kept&) = delete;
  child_status_kept& operator=(const child_status_kept&) = delete;

  int error() const { return error_; }

 private:
  struct sigaction caller_action_ {};
  int error_;
};

[[noreturn]] void end_like(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace

process_result run_hidden(const native_string& program, std::span<const native_string> arguments) {
  const auto not_started = [](int error) { return process_result{process_result::ending::not_started, error}; };

  spawn_actions actions;
  if (actions.error() != 0) return not_started(actions.error());
  int error = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  if (error == 0 && !descriptor_is_open(STDIN_FILENO)) {
    error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Only the three standard streams reach the child.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (error != 0) return not_started(error);

  // The converter's own watch on the launcher reads this, so that it ends
  // even when the launcher is killed outright.
  const std::string launcher_name = std::string(launcher_pid_variable) + "=";
  const std::string launcher_entry = launcher_name + std::to_string(getpid());
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with(launcher_name)) continue;
    environment.push_back(*entry);
  }
  environment.push_back(const_cast<char*>(launcher_entry.c_str()));
  environment.push_back(nullptr);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  child_status_kept status_kept;
  if (status_kept.error() != 0) return not_started(status_kept.error());
  signal_relay relay;
  spawn_attributes attributes;
  if (attributes.error() != 0) return not_started(attributes.error());
  // The child starts with the caller's signal mask, not the one held here.
  error = posix_spawnattr_setsigmask(attributes.get(), &relay.caller_mask());
  if (error == 0) error = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK);
  if (error != 0) return not_started(error);

  pid_t child = 0;
  error = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environment.data());
  if (error != 0) return not_started(error);
  relay.watch(child);

  // Waits without reaping, so no signal is passed on to an id that another
  // process may have taken by then.
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) == -1) {
    if (errno != EINTR) return {process_result::ending::lost, errno};
  }
  relay.forget_child();
  while (waitpid(child, nullptr, 0) == -1) {
    if (errno != EINTR) return {process_result::ending::lost, errno};
  }
  if (const int ended_by = received_signal) end_like(ended_by);
  if (ended.si_code == CLD_EXITED) return {process_result::ending::exited, ended.si_status};
  return {process_result::ending::signaled, ended.si_status};
}

}  // namespace quorvel
