#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "test_files.hpp"
#include "child_process.hpp"

extern char** environ;

namespace quorvel::testing {
namespace {

void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

finished_process run_captured(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                              const run_options& options) {
  const auto& scratch = options.capture_directory;
  std::filesystem::create_directories(scratch);
  const auto out_file = scratch / "out";
  const auto err_file = scratch / "err";

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "file actions");
  check(posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), "out");
  check(posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), "err");
  if (options.without_standard_input) check(posix_spawn_file_actions_addclose(&actions, 0), "stdin");
  check(posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str()), "chdir");

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  check(error, "spawn");
  int status = 0;
  while (waitpid(child, &status, 0) == -1) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  finished_process finished;
  finished.signaled = WIFSIGNALED(status);
  finished.status = finished.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
  finished.out = read_file(out_file);
  finished.err = read_file(err_file);
  return finished;
}

void set_environment(const std::string& name, const native_string& value) { setenv(name.c_str(), value.c_str(), 1); }

void clear_environment(const std::string& name) { unsetenv(name.c_str()); }

native_string open_inheritable_probe() {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "probe");
  return std::to_string(fd);
}

}  // namespace quorvel::testing
