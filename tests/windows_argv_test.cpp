// Runs only in the Windows build: the quoting against the system's parser.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "hostile_arguments.hpp"
#include "windows_command_line.hpp"

namespace quorvel {
namespace {

// Copies the parsed arguments into strings of their own, so that the system's array can be freed
// before returning.
std::vector<std::wstring> command_line_to_argv(const std::wstring& line) {
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
  // An empty result fails the size check in the test, where a range built from null would be
  // undefined.
  if (parsed == nullptr) return {};
  std::vector<std::wstring> arguments(parsed, parsed + count);
  LocalFree(parsed);
  return arguments;
}

TEST(windows_command_line_system, command_line_to_argv_gives_every_argument_back) {
  const std::wstring program = L"C:\\dir with space\\hb.exe";
  for (const auto& argument : testing::hostile_arguments) {
    const std::vector<std::wstring> arguments = {L"-i", argument, L"-o", argument};
    const auto parsed = command_line_to_argv(windows_command_line(program, arguments));
    // Stops here on a wrong count, since the lines below index into the result. The program and
    // four arguments make 5; an argument split in two would make 7, as it is passed twice.
    ASSERT_EQ(parsed.size(), 5u) << "argument of length " << argument.size();
    EXPECT_EQ(parsed[0], program);
    EXPECT_EQ(std::vector<std::wstring>(parsed.begin() + 1, parsed.end()), arguments);
  }
}

}  // namespace
}  // namespace quorvel
