#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "converter_platform.hpp"
#include "process.hpp"

namespace quorvel::converter {
namespace {

// Set by the signal handler, read by FFmpeg's threads too.
std::atomic<int> interrupt_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void note_interrupt(int signal_number) { interrupt_received = signal_number; }

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

class file_descriptor {
 public:
  explicit file_descriptor(int fd) : fd_(fd) {}
  ~file_descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  file_descriptor(const file_descriptor&) = delete;
  file_descriptor& operator=(const file_descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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
  if (sigaction(launcher_died, &action, nullptr) != 0) fail("cannot watch the launcher");
  // A mask the host set survives exec: blocked, the signal would never come.
  // FFmpeg's threads, started later, inherit this thread's mask.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, launcher_died);
  if (const int error = pthread_sigmask(SIG_UNBLOCK, &watched, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot watch the launcher");
  }
  if (prctl(PR_SET_PDEATHSIG, launcher_died) != 0) fail("cannot watch the launcher");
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

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool create_hidden_file(const native_string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail("cannot create a file in the output folder");
  }
  ::close(fd);
  return true;
}

void flush_to_disk(const native_string& path) {
  file_descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) fail("cannot reopen the finished file");
  if (::fsync(file.get()) != 0) fail("cannot flush the finished file to disk");
  if (::close(file.release()) != 0) fail("cannot close the finished file");
}

void replace_file(const native_string& from, const native_string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot move the finished file into place");
  // The rename lives in the folder: flushing the folder makes it survive a
  // crash. A folder we may write but not read (EACCES), or a file system
  // that cannot flush folders (EINVAL), leaves the rename as the system keeps it.
  const auto folder = std::filesystem::path(to).parent_path();
  file_descriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) {
    if (errno == EACCES) return;
    fail("cannot open the output folder to flush it");
  }
  if (::fsync(directory.get()) != 0 && errno != EINVAL) fail("cannot flush the output folder to disk");
  if (::close(directory.release()) != 0) fail("cannot close the output folder");
}

bool remove_file(const native_string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

partial_file_claim::~partial_file_claim() {
  if (held_ >= 0) ::close(static_cast<int>(held_));
}

partial_file_claim::partial_file_claim(partial_file_claim&& other) noexcept : held_(std::exchange(other.held_, -1)) {}

void partial_file_claim::let_go_before_move_or_removal() {}

std::optional<partial_file_claim> claim_partial_file(const native_string& path) {
  file_descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open the new file in the output folder");
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    fail("cannot lock the new file in the output folder");
  }
  // Still the file at that name, not one removed in the meantime.
  struct stat held {}, named {};
  if (::fstat(file.get(), &held) != 0) fail("cannot examine the new file in the output folder");
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot examine the new file in the output folder");
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::nullopt;
  return partial_file_claim(file.release());
}

void remove_if_abandoned(const native_string& path) {
  const file_descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  // Whatever cannot be opened, examined or locked is not ours to remove.
  if (file.get() < 0 || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer still runs
  ::unlink(path.c_str());  // if this fails, the file stays as it was: nothing lost
}

}  // namespace quorvel::converter
