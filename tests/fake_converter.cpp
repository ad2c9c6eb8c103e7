// Stand-in for the real converter: records what crossed the process
// boundary, prints on both streams and ends the way the test asks.
//
// FAKE_CONVERTER_RECORD  file to append the record to
// FAKE_CONVERTER_STATUS  exit status (default 0)
// FAKE_CONVERTER_SIGNAL  POSIX: kill itself with this signal
// FAKE_CONVERTER_PEEK    a file whose size is recorded (the launcher's stdout)
// FAKE_CONVERTER_PROBE   a descriptor/handle number that should not be inherited
// FAKE_CONVERTER_SLEEP   seconds to wait after recording, as a long conversion would

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "native_text.hpp"
#include "system_paths.hpp"
#include "test_text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using quorvel::native_string;
using quorvel::testing::utf8;

std::optional<native_string> environment(const char* name) {
#ifdef _WIN32
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide.c_str());
#else
  const char* value = std::getenv(name);
#endif
  if (value == nullptr) return std::nullopt;
  return native_string(value);
}

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xf]);
  }
  return out;
}

struct stream_facts {
  bool output_is_null = false;
  bool error_joins_output = false;
  bool input_open = false;
  bool probe_inherited = false;
};

stream_facts inspect_streams(const std::optional<native_string>& probe) {
  stream_facts facts;
#ifdef _WIN32
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  facts.output_is_null = GetFileType(out) == FILE_TYPE_CHAR && !GetConsoleMode(out, &mode);
  facts.error_joins_output = GetStdHandle(STD_ERROR_HANDLE) == out;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  facts.input_open = in != nullptr && in != INVALID_HANDLE_VALUE && GetFileType(in) != FILE_TYPE_UNKNOWN;
  if (probe) {
    DWORD flags = 0;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(*probe)));
    facts.probe_inherited = GetHandleInformation(handle, &flags) != 0;
  }
#else
  struct stat out{}, err{}, null{};
  const bool known = fstat(1, &out) == 0 && fstat(2, &err) == 0 && stat("/dev/null", &null) == 0;
  facts.output_is_null = known && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
  facts.error_joins_output = known && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
  facts.input_open = fcntl(0, F_GETFD) != -1;
  if (probe) facts.probe_inherited = fcntl(std::stoi(*probe), F_GETFD) != -1;
#endif
  return facts;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) {
#else
int main(int argc, char* argv[]) {
#endif
  const auto facts = inspect_streams(environment("FAKE_CONVERTER_PROBE"));
  std::fputs("FAKE-CONVERTER-STDOUT\n", stdout);
  std::fputs("FAKE-CONVERTER-STDERR\n", stderr);

  if (const auto record_path = environment("FAKE_CONVERTER_RECORD")) {
    std::ofstream record(std::filesystem::path(*record_path), std::ios::app | std::ios::binary);
    std::error_code error;
    record << "start\n";
    record << "self=" << hex(utf8(quorvel::executable_path().value_or(native_string()))) << "\n";
    record << "cwd=" << hex(utf8(std::filesystem::current_path(error).native())) << "\n";
    for (int i = 1; i < argc; ++i) record << "arg=" << hex(utf8(argv[i])) << "\n";
    record << "stdout_null=" << facts.output_is_null << "\n";
    record << "stderr_joined=" << facts.error_joins_output << "\n";
    record << "stdin_open=" << facts.input_open << "\n";
    record << "probe_inherited=" << facts.probe_inherited << "\n";
    if (const auto peek = environment("FAKE_CONVERTER_PEEK")) {
      record << "peek=" << std::filesystem::file_size(std::filesystem::path(*peek), error) << "\n";
    }
#ifdef _WIN32
    record << "pid=" << GetCurrentProcessId() << "\n";
#else
    record << "pid=" << getpid() << "\n";
#endif
  }

  if (const auto seconds = environment("FAKE_CONVERTER_SLEEP")) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(*seconds)));
  }

#ifndef _WIN32
  if (const auto signal_number = environment("FAKE_CONVERTER_SIGNAL")) {
    std::fflush(nullptr);
    std::raise(std::stoi(*signal_number));
  }
#endif
  const auto status = environment("FAKE_CONVERTER_STATUS");
  return status ? std::stoi(*status) : 0;
}
