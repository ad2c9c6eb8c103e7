#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "native_text.hpp"

namespace quorvel::converter {

// SIGINT/SIGTERM/SIGHUP (Windows: Ctrl+C, Ctrl+Break, closing the console)
// only raise a flag; the conversion notices it, cleans up and then ends. A
// signal ignored when the program started (nohup) stays ignored.
void install_interrupt_handlers();
int pending_interrupt();  // 0 when none, else what arrived
[[noreturn]] void end_as_interrupted(int interrupt);

// Started by the launcher, the converter ends like on an interrupt when the
// launcher dies, even by SIGKILL (Windows: the launcher's job ends it).
// Throws std::system_error.
void end_with_launcher();

bool standard_error_is_terminal();

// An environment variable's value when it is set and not empty.
std::optional<std::string> environment_variable(const char* name);

// Creates a new, empty, hidden file at `path`; false when something of that
// name already exists. Throws std::system_error.
bool create_hidden_file(const native_string& path);

// Forces the file's bytes to stable storage, so a rename cannot expose an
// empty file after a crash. Throws std::system_error.
void flush_to_disk(const native_string& path);

// Puts `from` in the place of `to` in one step, replacing what stood there,
// and no longer hidden. Throws std::system_error.
void replace_file(const native_string& from, const native_string& to);

// Removes a file; one that is already gone is no failure. Returns false when
// it stays.
bool remove_file(const native_string& path);

// Marks a partial file as being written for as long as it lives (POSIX: a
// lock; Windows: a handle that does not share deletion), so another run can
// tell it from one a killed run left.
class partial_file_claim {
 public:
  explicit partial_file_claim(std::intptr_t held) : held_(held) {}
  ~partial_file_claim();
  partial_file_claim(partial_file_claim&& other) noexcept;
  partial_file_claim& operator=(partial_file_claim&& other) noexcept {
    std::swap(held_, other.held_);  // what this held goes with `other`
    return *this;
  }
  partial_file_claim(const partial_file_claim&) = delete;

  // Windows can neither rename nor remove a file held this way; POSIX keeps
  // the claim until the file is moved into place.
  void let_go_before_move_or_removal();

 private:
  std::intptr_t held_;
};

// Claims the partial file at `path`. Nothing when it is gone or being
// removed (another run took it for abandoned the moment it was made).
// Throws std::system_error.
std::optional<partial_file_claim> claim_partial_file(const native_string& path);

// Removes the partial file at `path` unless a live run claims it. A file
// that cannot be examined or removed (another user's, say) is left alone.
void remove_if_abandoned(const native_string& path);

}  // namespace quorvel::converter
