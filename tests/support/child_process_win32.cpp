/*
 * Runs a program through CreateProcessW with its output redirected to two files, behind the same
 * interface as the POSIX version. The constructor opens inheritable output files, builds one
 * command line and keeps the process handle; waiting, ending and identifying the process all go
 * through that handle. wait() reads the files back after the process has ended, and the destructor
 * ends a process that was not waited for.
 */
#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "child_process.hpp"
#include "test_files.hpp"
#include "unique_handle.hpp"
#include "windows_command_line.hpp"

namespace quorvel::testing {
namespace {

// Has to follow the failed call directly, since another API call in between may overwrite the last
// error.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

unique_handle create_output(const std::filesystem::path& file) {
  // TRUE marks the handle inheritable; without it the child could not use the handle as its
  // standard output or error.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  unique_handle handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) fail("create output file");
  return handle;
}

}  // namespace

struct started_process::state {
  unique_handle process;
  bool waited = false;
  std::filesystem::path out_file, err_file;
};

started_process::started_process(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                                 const run_options& options)
    : state_(std::make_unique<state>()) {
  std::filesystem::create_directories(options.capture_directory);
  state_->out_file = options.capture_directory / "out";
  state_->err_file = options.capture_directory / "err";
  // These handles close when the constructor returns or throws; the child goes on writing through
  // its inherited copies.
  const auto out = create_output(state_->out_file);
  const auto err = create_output(state_->err_file);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = options.without_standard_input ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  // CreateProcessW may modify the command line it is given, so it gets a writable buffer of its
  // own.
  std::wstring line = windows_command_line(program.native(), arguments);
  PROCESS_INFORMATION info{};
  // The TRUE lets the child inherit inheritable handles, which the redirection needs and which
  // also passes on a probe opened earlier.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      options.working_directory.c_str(), &startup, &info)) {
    fail("CreateProcessW");
  }
  state_->process = unique_handle(info.hProcess);
  // Closing the thread handle does not end the thread; it just gives up a reference that is not
  // used here.
  CloseHandle(info.hThread);
}

started_process::~started_process() {
  if (state_->waited) return;
  TerminateProcess(state_->process.get(), 1);
  // TerminateProcess returns before the process is gone, so the wait keeps the destructor from
  // returning while it still runs.
  WaitForSingleObject(state_->process.get(), INFINITE);
}

finished_process started_process::wait() {
  if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) fail("wait");
  state_->waited = true;
  DWORD status = 0;
  if (!GetExitCodeProcess(state_->process.get(), &status)) fail("exit code");
  finished_process finished;
  // `signaled` stays false here: a process ended by stop() or kill_now() shows up as exit status
  // 1.
  finished.status = static_cast<int>(status);
  finished.out = read_file(state_->out_file);
  finished.err = read_file(state_->err_file);
  return finished;
}

void started_process::stop() { TerminateProcess(state_->process.get(), 1); }

void started_process::kill_now() { TerminateProcess(state_->process.get(), 1); }

long started_process::id() const { return static_cast<long>(GetProcessId(state_->process.get())); }

finished_process run_captured(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                              const run_options& options) {
  return started_process(program, arguments, options).wait();
}

bool process_gone(long id, std::chrono::milliseconds within) {
  // An id that cannot be opened counts as gone. One that has ended but is still referenced by a
  // handle can be opened, and the wait then succeeds at once.
  const unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
  if (!process) return true;
  return WaitForSingleObject(process.get(), static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
}

void set_environment(const std::string& name, const native_string& value) {
  // Widens character by character, which is right for ASCII names.
  const std::wstring wide(name.begin(), name.end());
  if (!SetEnvironmentVariableW(wide.c_str(), value.c_str())) fail("SetEnvironmentVariableW");
}

void clear_environment(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());
  // A null value removes the variable, where an empty string would not be the same request.
  SetEnvironmentVariableW(wide.c_str(), nullptr);
}

bool an_ended_launcher_lets_its_converter_clean_up() { return false; }

native_string open_inheritable_probe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);  // kept open for the test's life
  if (event == nullptr) fail("CreateEventW");
  // An inherited handle has the same value in the child, so this number can be looked up there.
  return std::to_wstring(reinterpret_cast<std::uintptr_t>(event));
}

}  // namespace quorvel::testing
