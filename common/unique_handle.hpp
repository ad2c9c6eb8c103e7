/*
 * Gives a kernel handle a single owner: moving passes it on and leaves the source empty, and
 * destruction or reset() closes it.
 */
#pragma once

#include <windows.h>

#include <utility>

namespace quorvel {

// Owns one kernel handle and closes it; null and INVALID_HANDLE_VALUE mean none.
class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(HANDLE handle) : handle_(handle) {}
  ~unique_handle() { reset(); }
  unique_handle(unique_handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    // Without this test, moving an object onto itself would close the very handle it is to keep.
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    // Both empty values are skipped here, so a second reset() does nothing.
    if (*this) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace quorvel
