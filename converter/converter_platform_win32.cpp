#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "converter_platform.hpp"
#include "system_paths.hpp"
#include "unique_handle.hpp"

namespace quorvel::converter {
namespace {

std::atomic<int> interrupt_received{0};

BOOL WINAPI note_interrupt(DWORD event) {
  interrupt_received = static_cast<int>(event) + 1;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning would end the process at once: let the conversion clean up
    // and exit while this handler waits.
    Sleep(INFINITE);
  }
  return TRUE;
}

[[noreturn]] void fail(DWORD error, const char* what) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// Virus scanners and indexers open new files for a moment, which makes a
// rename or delete fail with a sharing violation or access denied: try again
// for a few seconds before giving up. Returns the last error, or 0.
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

}  // namespace

void install_interrupt_handlers() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

// The launcher's job object ends the converter when the launcher goes.
void end_with_launcher() {}

int pending_interrupt() { return interrupt_received.load(); }

void end_as_interrupted(int) { ExitProcess(1); }

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::optional<std::string> environment_variable(const char* name) {
  const native_string wide_name = native_from_ascii(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;  // unset, or set and empty
    if (length < value.size()) {
      value.resize(length);
      return utf8_from_native(value);
    }
    value.resize(length);  // too small: `length` counts the terminator
  }
}

bool create_hidden_file(const native_string& path) {
  // Hidden by its attribute: on Windows a leading dot hides nothing.
  const unique_handle file(CreateFileW(long_path_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (file) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS) return false;
  fail(error, "cannot create a file in the output folder");
}

void flush_to_disk(const native_string& path) {
  const unique_handle file(CreateFileW(long_path_form(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail(GetLastError(), "cannot reopen the finished file");
  if (!FlushFileBuffers(file.get())) fail(GetLastError(), "cannot flush the finished file to disk");
}

void replace_file(const native_string& from, const native_string& to) {
  const native_string source = long_path_form(from);
  const native_string destination = long_path_form(to);
  // The attributes move with the file: the finished one must not stay hidden.
  if (!SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    fail(GetLastError(), "cannot unhide the finished file");
  }
  const DWORD error = retry_while_held([&] {
    return MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  });
  if (error != 0) fail(error, "cannot move the finished file into place");
}

bool remove_file(const native_string& path) {
  const native_string name = long_path_form(path);
  const DWORD error = retry_while_held([&] { return DeleteFileW(name.c_str()); });
  return error == 0 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

partial_file_claim::~partial_file_claim() { let_go_before_move_or_removal(); }

partial_file_claim::partial_file_claim(partial_file_claim&& other) noexcept
    : held_(std::exchange(other.held_, 0)) {}

void partial_file_claim::let_go_before_move_or_removal() {
  unique_handle(reinterpret_cast<HANDLE>(std::exchange(held_, 0)));
}

std::optional<partial_file_claim> claim_partial_file(const native_string& path) {
  // Reading and writing are shared with the file's writer, deletion with
  // nobody: that is what another run checks.
  const HANDLE file = CreateFileW(long_path_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      return std::nullopt;  // gone, or being removed
    }
    fail(error, "cannot open the new file in the output folder");
  }
  return partial_file_claim(reinterpret_cast<std::intptr_t>(file));
}

void remove_if_abandoned(const native_string& path) {
  // Refused (a sharing violation) while a live run holds the file; any
  // other refusal leaves the file as it was too, so there is nothing to add.
  DeleteFileW(long_path_form(path).c_str());
}

}  // namespace quorvel::converter
