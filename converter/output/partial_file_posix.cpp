#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "partial_file.hpp"
#include "unique_fd.hpp"

namespace quorvel::converter {
namespace {

[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

// How a file system that cannot lock at all answers: NFS without its lock
// service (ENOLCK), some FUSE and network file systems (EOPNOTSUPP), NFS
// for a descriptor not open for writing (EBADF).
bool locking_unsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EBADF;
}

// A file nobody can claim is taken for abandoned only when nothing has
// written to it for this long: a live run writes all the time.
constexpr std::time_t unclaimed_lifetime = 24 * 60 * 60;

// Keeps a rename across a crash: the rename lives in the folder. A folder we
// may write but not read (EACCES), or a file system that cannot flush
// folders (EINVAL), leaves the rename as the system keeps it.
void flush_folder_of(const native_string& file) {
  const auto folder = std::filesystem::path(file).parent_path();
  unique_fd directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) {
    if (errno == EACCES) return;
    fail(errno, "cannot open the output folder to flush it");
  }
  if (::fsync(directory.get()) != 0 && errno != EINVAL) fail(errno, "cannot flush the output folder to disk");
  if (!directory.reset()) fail(errno, "cannot close the output folder");
}

}  // namespace

struct partial_file::state {
  unique_fd file;
};

partial_file::partial_file(native_string path, std::unique_ptr<state> held)
    : path_(std::move(path)), state_(std::move(held)) {}
partial_file::partial_file(partial_file&& other) noexcept = default;
partial_file::~partial_file() {
  if (state_ && !settled_) discard();  // nothing better to do when it stays, while failing already
}

std::optional<partial_file> partial_file::create(const native_string& path) {
  // Open for writing: NFS takes an exclusive lock only on such a descriptor,
  // and CIFS then refuses writes through any other.
  unique_fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!file) {
    if (errno == EEXIST) return std::nullopt;
    fail(errno, "cannot create a file in the output folder");
  }
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    // Held: another run took the new file for abandoned and removes it.
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (!locking_unsupported(errno)) fail(errno, "cannot lock the new file in the output folder");
  } else {
    // Still the file at that name, not one another run removed before the
    // lock was taken.
    struct stat held {}, named {};
    if (::fstat(file.get(), &held) != 0) fail(errno, "cannot examine the new file in the output folder");
    if (::stat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) return std::nullopt;
      fail(errno, "cannot examine the new file in the output folder");
    }
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::nullopt;
  }
  return partial_file(path, std::unique_ptr<state>(new state{std::move(file)}));
}

std::size_t partial_file::write_at(std::int64_t offset, std::span<const std::byte> bytes, std::error_code& error) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto count = ::pwrite(state_->file.get(), bytes.data() + written, bytes.size() - written,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(written)));
    if (count < 0) {
      if (errno == EINTR) continue;
      error.assign(errno, std::generic_category());
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  return written;
}

std::size_t partial_file::read_at(std::int64_t offset, std::span<std::byte> bytes, std::error_code& error) {
  for (;;) {
    const auto count = ::pread(state_->file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) {
      error.assign(errno, std::generic_category());
      return 0;
    }
  }
}

std::int64_t partial_file::size(std::error_code& error) const {
  struct stat facts {};
  if (::fstat(state_->file.get(), &facts) != 0) {
    error.assign(errno, std::generic_category());
    return -1;
  }
  return facts.st_size;
}

void partial_file::commit(const native_string& target) {
  // So a rename cannot expose an empty file after a crash.
  if (::fsync(state_->file.get()) != 0) fail(errno, "cannot flush the finished file to disk");
  if (::rename(path_.c_str(), target.c_str()) != 0) fail(errno, "cannot move the finished file into place");
  settled_ = true;
  // Flushed already: a late error from closing cannot lose anything.
  state_->file.reset();
  flush_folder_of(target);
}

void partial_file::discard() {
  // Removed while still claimed, so no other run can take it in between.
  // If it stays, the next run into the folder removes it.
  ::unlink(path_.c_str());
  settled_ = true;
  state_->file.reset();
}

void remove_if_abandoned(const native_string& path) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // For writing where allowed, as NFS locks only such a descriptor.
  unique_fd file(::open(path.c_str(), O_RDWR | flags));
  if (!file && errno == EACCES) file = unique_fd(::open(path.c_str(), O_RDONLY | flags));
  struct stat facts {};
  // Whatever cannot be opened or examined is not ours to remove.
  if (!file || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (!locking_unsupported(errno)) return;  // its writer still runs
    if (std::time(nullptr) - facts.st_mtime < unclaimed_lifetime) return;  // may still be written
  }
  ::unlink(path.c_str());  // if this fails, the file stays as it was: nothing lost
}

}  // namespace quorvel::converter
