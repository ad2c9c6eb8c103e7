/*
 * Runs a program through posix_spawn and waits for it to end. run_hidden records the stream
 * changes in a spawn_actions object, builds the argument array, spawns, and turns the wait status
 * into a process_result. The recorded changes take effect in the child, so the caller's own
 * streams stay as they are.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "process.hpp"

extern char** environ;

namespace quorvel {
namespace {

class spawn_actions {
 public:
  spawn_actions() : error_(posix_spawn_file_actions_init(&actions_)) {}
  // A nonzero error_ means init failed, so there is nothing to destroy.
  ~spawn_actions() {
    if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;

  int error() const { return error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_;
};

bool descriptor_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

process_result run_hidden(const native_string& program, std::span<const native_string> arguments) {
  const auto not_started = [](int error) { return process_result{process_result::ending::not_started, error}; };

  spawn_actions actions;
  if (actions.error() != 0) return not_started(actions.error());
  int error = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Must follow the addopen: actions run in the order added, and this one copies the child's new
  // standard output.
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  if (error == 0 && !descriptor_is_open(STDIN_FILENO)) {
    error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Only the three standard streams reach the child.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (error != 0) return not_started(error);

  std::vector<char*> argv;
  // Two extra places hold the program name and the closing null: four arguments make six entries.
  // The pointers borrow from program and arguments, which outlive the spawn.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  error = posix_spawn(&child, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (error != 0) return not_started(error);

  int status = 0;
  while (waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) return not_started(errno);
  }
  // WEXITSTATUS has a meaning only for a normal exit, so death by signal is tested first.
  if (WIFSIGNALED(status)) return {process_result::ending::signaled, WTERMSIG(status)};
  return {process_result::ending::exited, WEXITSTATUS(status)};
}

}  // namespace quorvel
