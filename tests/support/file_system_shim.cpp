// Preloaded into the converter by the tests: file system behaviours this
// machine lacks, chosen by QUORVEL_FILE_SYSTEM_SHIM.
//   nfs        an exclusive flock needs a descriptor open for writing (EBADF)
//   cifs       a file locked through one descriptor refuses writes through
//              any other (EACCES): Linux 5.5 and later make CIFS flocks mandatory
//   no_locks   flock fails with ENOLCK, as NFS without its lock service
//   interrupt_on_read
//              the first read of a partial file raises SIGINT; the bytes
//              written to partial files after it are counted into the file
//              named by QUORVEL_FILE_SYSTEM_SHIM_REPORT
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <typename function>
function* next_definition(const char* name) {
  return reinterpret_cast<function*>(dlsym(RTLD_NEXT, name));
}

bool mode_is(std::string_view wanted) {
  const char* mode = std::getenv("QUORVEL_FILE_SYSTEM_SHIM");
  return mode != nullptr && wanted == mode;
}

bool names_a_partial_file(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const auto length = ::readlink(link, target, sizeof target);
  return length > 0 && std::string_view(target, static_cast<std::size_t>(length)).ends_with(".part");
}

// cifs: which descriptor holds each locked file.
struct lock_holder {
  dev_t device;
  ino_t inode;
  int fd;
};
std::mutex locks_guard;
std::vector<lock_holder> locks;

bool refused_by_anothers_lock(int fd) {
  if (!mode_is("cifs")) return false;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return false;
  const std::lock_guard hold(locks_guard);
  for (const auto& lock : locks) {
    if (lock.device == facts.st_dev && lock.inode == facts.st_ino && lock.fd != fd) return true;
  }
  return false;
}

void forget_locks_of(int fd) {
  const std::lock_guard hold(locks_guard);
  std::erase_if(locks, [fd](const lock_holder& lock) { return lock.fd == fd; });
}

// interrupt_on_read
std::atomic<bool> interrupted{false};
std::atomic<long long> written_after_interrupt{0};

void note_read(int fd) {
  if (!mode_is("interrupt_on_read") || interrupted || !names_a_partial_file(fd)) return;
  interrupted = true;
  std::raise(SIGINT);
}

void note_written(int fd, ssize_t count) {
  if (!interrupted || count <= 0 || !names_a_partial_file(fd)) return;
  const std::string total = std::to_string(written_after_interrupt += count);
  const char* report = std::getenv("QUORVEL_FILE_SYSTEM_SHIM_REPORT");
  if (report == nullptr) return;
  static auto* real_write = next_definition<ssize_t(int, const void*, size_t)>("write");
  const int out = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  if (real_write(out, total.data(), total.size()) < 0) std::perror("file system shim report");
  ::close(out);
}

}  // namespace

extern "C" {

int flock(int fd, int operation) {
  static auto* real = next_definition<int(int, int)>("flock");
  if (mode_is("no_locks")) {
    errno = ENOLCK;
    return -1;
  }
  if (mode_is("nfs") && (operation & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  const int result = real(fd, operation);
  if (result == 0 && mode_is("cifs")) {
    forget_locks_of(fd);
    struct stat facts {};
    if ((operation & LOCK_EX) && ::fstat(fd, &facts) == 0) {
      const std::lock_guard hold(locks_guard);
      locks.push_back({facts.st_dev, facts.st_ino, fd});
    }
  }
  return result;
}

int close(int fd) {
  static auto* real = next_definition<int(int)>("close");
  forget_locks_of(fd);
  return real(fd);
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static auto* real = next_definition<ssize_t(int, const void*, size_t)>("write");
  if (refused_by_anothers_lock(fd)) {
    errno = EACCES;
    return -1;
  }
  const ssize_t written = real(fd, bytes, count);
  note_written(fd, written);
  return written;
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static auto* real = next_definition<ssize_t(int, const void*, size_t, off_t)>("pwrite");
  if (refused_by_anothers_lock(fd)) {
    errno = EACCES;
    return -1;
  }
  const ssize_t written = real(fd, bytes, count, offset);
  note_written(fd, written);
  return written;
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) { return pwrite(fd, bytes, count, offset); }

ssize_t read(int fd, void* bytes, size_t count) {
  static auto* real = next_definition<ssize_t(int, void*, size_t)>("read");
  note_read(fd);
  return real(fd, bytes, count);
}

ssize_t pread(int fd, void* bytes, size_t count, off_t offset) {
  static auto* real = next_definition<ssize_t(int, void*, size_t, off_t)>("pread");
  note_read(fd);
  return real(fd, bytes, count, offset);
}

ssize_t pread64(int fd, void* bytes, size_t count, off64_t offset) { return pread(fd, bytes, count, offset); }

}  // extern "C"
