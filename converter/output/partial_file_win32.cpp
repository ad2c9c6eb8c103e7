#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "partial_file.hpp"
#include "system_paths.hpp"
#include "unique_handle.hpp"

namespace quorvel::converter {
namespace {

[[noreturn]] void fail(DWORD error, const char* what) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// Virus scanners and indexers open files for a moment, and a player may hold
// the old output, which makes a rename or delete fail with a sharing
// violation or access denied: try again for a few seconds before giving up.
// Returns the last error, or 0.
template <typename file_call>
DWORD retry_while_held(file_call call) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  auto pause = 10ms;
  for (;;) {
    if (call()) return 0;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    if (!held || std::chrono::steady_clock::now() >= give_up) return error;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return position;
}

// FILE_RENAME_INFO ends in the new name, of any length; the name is also
// terminated, as the call reads it as a path.
class rename_request {
 public:
  explicit rename_request(const native_string& target)
      : bytes_(offsetof(FILE_RENAME_INFO, FileName) + (target.size() + 1) * sizeof(wchar_t)) {
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(bytes_.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    info->FileName[target.size()] = L'\0';
  }
  void* data() { return bytes_.data(); }
  DWORD size() const { return static_cast<DWORD>(bytes_.size()); }

 private:
  // operator new's alignment suits the structure.
  std::vector<std::byte> bytes_;
};

}  // namespace

struct partial_file::state {
  unique_handle file;
};

partial_file::partial_file(native_string path, std::unique_ptr<state> held)
    : path_(std::move(path)), state_(std::move(held)) {}
partial_file::partial_file(partial_file&& other) noexcept = default;
partial_file::~partial_file() {
  if (state_ && !settled_) discard();  // nothing better to do when it stays, while failing already
}

std::optional<partial_file> partial_file::create(const native_string& path) {
  // Hidden by its attribute: on Windows a leading dot hides nothing. The
  // handle may delete and rename the file, and shares neither that nor
  // writing: another run cannot remove it, and knows it for a live one's.
  unique_handle file(CreateFileW(long_path_form(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS) return std::nullopt;
    fail(error, "cannot create a file in the output folder");
  }
  return partial_file(path, std::unique_ptr<state>(new state{std::move(file)}));
}

std::size_t partial_file::write_at(std::int64_t offset, std::span<const std::byte> bytes, std::error_code& error) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    OVERLAPPED position = at_offset(offset + static_cast<std::int64_t>(written));
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD count = 0;
    if (!WriteFile(state_->file.get(), bytes.data() + written, chunk, &count, &position)) {
      error.assign(static_cast<int>(GetLastError()), std::system_category());
      break;
    }
    written += count;
  }
  return written;
}

std::size_t partial_file::read_at(std::int64_t offset, std::span<std::byte> bytes, std::error_code& error) {
  OVERLAPPED position = at_offset(offset);
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
  DWORD count = 0;
  if (!ReadFile(state_->file.get(), bytes.data(), chunk, &count, &position)) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_HANDLE_EOF) return 0;
    error.assign(static_cast<int>(failure), std::system_category());
    return 0;
  }
  return count;
}

std::int64_t partial_file::size(std::error_code& error) const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(state_->file.get(), &size)) {
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return -1;
  }
  return size.QuadPart;
}

void partial_file::commit(const native_string& target) {
  const HANDLE file = state_->file.get();
  // So a rename cannot expose an empty file after a crash.
  if (!FlushFileBuffers(file)) fail(GetLastError(), "cannot flush the finished file to disk");
  // The attributes move with the file: the finished one must not stay hidden.
  FILE_BASIC_INFO basic{};  // times of zero stay as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    fail(GetLastError(), "cannot unhide the finished file");
  }
  // Renamed through the claiming handle: no other run can take the file for
  // abandoned while a held target makes this wait.
  rename_request rename(long_path_form(full_path(target).value_or(target)));
  const DWORD error =
      retry_while_held([&] { return SetFileInformationByHandle(file, FileRenameInfo, rename.data(), rename.size()); });
  if (error != 0) fail(error, "cannot move the finished file into place");
  settled_ = true;
  state_->file.reset();
}

void partial_file::discard() {
  settled_ = true;
  // Deleted once the last handle goes: a scanner reading it cannot stop that.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(state_->file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    state_->file.reset();
    return;
  }
  // If it stays even so, the next run into the folder removes it.
  state_->file.reset();
  const native_string name = long_path_form(path_);
  retry_while_held([&] { return DeleteFileW(name.c_str()); });
}

void remove_if_abandoned(const native_string& path) {
  // Refused (a sharing violation) while a live run holds the file; any
  // other refusal leaves the file as it was too, so there is nothing to add.
  DeleteFileW(long_path_form(path).c_str());
}

}  // namespace quorvel::converter
