#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "converter_platform.hpp"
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

}  // namespace

void install_interrupt_handlers() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

// The launcher's job object ends the converter when the launcher goes.
void end_with_launcher() {}

int pending_interrupt() { return interrupt_received.load(); }

void end_as_interrupted(int) { ExitProcess(1); }

bool standard_error_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

native_string create_file_beside(const native_string& target) {
  const std::filesystem::path path(target);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".%08x.part", static_cast<unsigned>(random()));
    const auto candidate = path.parent_path() / (L"." + path.filename().native() + suffix);
    const unique_handle file(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return candidate.native();
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS) fail(error, "cannot create a file in the output folder");
  }
  fail(ERROR_FILE_EXISTS, "cannot create a file in the output folder");
}

void flush_to_disk(const native_string& path) {
  const unique_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) fail(GetLastError(), "cannot reopen the finished file");
  if (!FlushFileBuffers(file.get())) fail(GetLastError(), "cannot flush the finished file to disk");
}

void replace_file(const native_string& from, const native_string& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail(GetLastError(), "cannot move the finished file into place");
  }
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
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
  DeleteFileW(path.c_str());
}

}  // namespace quorvel::converter
