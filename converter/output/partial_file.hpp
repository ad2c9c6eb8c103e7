#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "native_text.hpp"

namespace quorvel::converter {

// A new hidden file an output is written to before it is moved into place.
// Every byte goes through the one handle that claims the file for as long
// as this object lives (POSIX: a flock lock on the descriptor that writes;
// Windows: a handle sharing neither writing nor deletion), so another run
// can tell it from one a killed run left. Where the file system cannot lock
// at all, the file is written unclaimed.
class partial_file {
 public:
  // Creates the file at `path`, hidden. Nothing when something of that name
  // exists, or another run took the new file for abandoned before it was
  // claimed. Throws std::system_error.
  static std::optional<partial_file> create(const native_string& path);

  partial_file(partial_file&& other) noexcept;
  partial_file& operator=(partial_file&&) = delete;
  ~partial_file();  // discards the file unless committed

  const native_string& path() const { return path_; }

  // Positioned, so the writer and a reader of what it wrote keep their own
  // places. They return the bytes moved (0 for reading past the end) and set
  // `error` on failure.
  std::size_t write_at(std::int64_t offset, std::span<const std::byte> bytes, std::error_code& error);
  std::size_t read_at(std::int64_t offset, std::span<std::byte> bytes, std::error_code& error);
  std::int64_t size(std::error_code& error) const;

  // Flushes the file to stable storage and puts it, no longer hidden, in the
  // place of `target`, replacing what stood there; the claim holds until the
  // file is in place. Throws std::system_error.
  void commit(const native_string& target);

  // Removes the file now; also done on destruction when not committed.
  void discard();

 private:
  struct state;  // the platform's handle
  partial_file(native_string path, std::unique_ptr<state> held);

  native_string path_;
  std::unique_ptr<state> state_;
  bool settled_ = false;  // moved into place or removed
};

// Removes the partial file at `path` unless a live run claims it. One that
// cannot be claimed because the file system cannot lock is removed only once
// it has not changed for a day. A file that cannot be examined or removed
// (another user's, say) is left alone.
void remove_if_abandoned(const native_string& path);

}  // namespace quorvel::converter
