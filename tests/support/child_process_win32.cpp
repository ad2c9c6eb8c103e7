#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "test_files.hpp"
#include "child_process.hpp"
#include "unique_handle.hpp"
#include "windows_command_line.hpp"

namespace quorvel::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

unique_handle create_output(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  unique_handle handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) fail("create output file");
  return handle;
}

}  // namespace

finished_process run_captured(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                              const run_options& options) {
  const auto& scratch = options.capture_directory;
  std::filesystem::create_directories(scratch);
  const auto out_file = scratch / "out";
  const auto err_file = scratch / "err";
  finished_process finished;
  {
    const auto out = create_output(out_file);
    const auto err = create_output(err_file);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = options.without_standard_input ? nullptr : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    std::wstring line = windows_command_line(program.native(), arguments);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        options.working_directory.c_str(), &startup, &info)) {
      fail("CreateProcessW");
    }
    const unique_handle process(info.hProcess);
    const unique_handle thread(info.hThread);
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) fail("wait");
    DWORD status = 0;
    if (!GetExitCodeProcess(process.get(), &status)) fail("exit code");
    finished.status = static_cast<int>(status);
  }
  finished.out = read_file(out_file);
  finished.err = read_file(err_file);
  return finished;
}

void set_environment(const std::string& name, const native_string& value) {
  const std::wstring wide(name.begin(), name.end());
  if (!SetEnvironmentVariableW(wide.c_str(), value.c_str())) fail("SetEnvironmentVariableW");
}

void clear_environment(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());
  SetEnvironmentVariableW(wide.c_str(), nullptr);
}

native_string open_inheritable_probe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);  // kept open for the test's life
  if (event == nullptr) fail("CreateEventW");
  return std::to_wstring(reinterpret_cast<std::uintptr_t>(event));
}

}  // namespace quorvel::testing
