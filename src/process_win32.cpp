#include <windows.h>

#include <memory>
#include <vector>

#include "process.hpp"
#include "system_paths.hpp"
#include "unique_handle.hpp"
#include "windows_command_line.hpp"

namespace quorvel {
namespace {

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

unique_handle open_null_device(DWORD access) {
  auto attributes = inheritable();
  return unique_handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The child reads what the program reads; a program without standard input
// gives it the null device.
unique_handle inheritable_standard_input() {
  const HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
  if (own != nullptr && own != INVALID_HANDLE_VALUE) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      return unique_handle(copy);
    }
  }
  return open_null_device(GENERIC_READ);
}

// Before Windows 8, console handles are pseudo-handles (low bits 11) that a
// handle list refuses; the child gets them through its start-up info anyway.
bool is_console_pseudo_handle(HANDLE handle) {
  return (reinterpret_cast<ULONG_PTR>(handle) & 0x10000003) == 0x3;
}

struct attribute_list_deleter {
  void operator()(PPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
};

// A job that ends `process` when its last handle closes: if the host ends
// the launcher, the converter goes with it. It is a safeguard, not a
// condition: where the launcher itself runs in a job that allows no nested
// job or breakaway (some services on older Windows), none is given and the
// conversion runs without it.
unique_handle kill_on_close_job_for(HANDLE process) {
  unique_handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
      !AssignProcessToJobObject(job.get(), process)) {
    return unique_handle();
  }
  return job;
}

}  // namespace

process_result run_hidden(const native_string& program, std::span<const native_string> arguments) {
  const auto not_started = [](DWORD error) {
    return process_result{process_result::ending::not_started, static_cast<int>(error)};
  };

  const unique_handle output = open_null_device(GENERIC_WRITE);
  if (!output) return not_started(GetLastError());
  const unique_handle input = inheritable_standard_input();
  if (!input) return not_started(GetLastError());

  // Only these handles are inherited, whatever else the program holds.
  std::vector<HANDLE> inherited{output.get()};
  if (!is_console_pseudo_handle(input.get())) inherited.push_back(input.get());
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* raw_list = reinterpret_cast<PPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(raw_list, 1, 0, &size)) return not_started(GetLastError());
  const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, attribute_list_deleter> list(raw_list);
  if (!UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return not_started(GetLastError());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = output.get();
  startup.lpAttributeList = list.get();

  std::wstring command_line = windows_command_line(program, arguments);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that no process of its escapes.
  if (!CreateProcessW(long_path_form(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    return not_started(GetLastError());
  }
  const unique_handle process(info.hProcess);
  const unique_handle thread(info.hThread);
  const unique_handle job = kill_on_close_job_for(process.get());
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return not_started(error);
  }

  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    const DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    return {process_result::ending::lost, static_cast<int>(error)};
  }
  DWORD status = 0;
  if (!GetExitCodeProcess(process.get(), &status)) {
    return {process_result::ending::lost, static_cast<int>(GetLastError())};
  }
  return {process_result::ending::exited, static_cast<int>(status)};
}

}  // namespace quorvel
