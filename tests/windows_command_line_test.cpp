/*
 * Joins a program and its arguments into one command line, parses that line back and expects the
 * same strings, then pins the exact text the quoting gives for a few short arguments.
 */
#include "windows_command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "crt_argv.hpp"
#include "hostile_arguments.hpp"

namespace quorvel {
namespace {

TEST(windows_command_line, every_argument_comes_back_unchanged) {
  const std::wstring program = L"C:\\Program Files\\quorvel\\libexec\\quorvel\\hb.exe";
  for (const auto& argument : testing::hostile_arguments) {
    const std::vector<std::wstring> arguments = {L"-i", argument, L"-o", argument + L".mp4"};
    const auto parsed = testing::parse_crt_command_line(windows_command_line(program, arguments));
    ASSERT_EQ(parsed.size(), 5u) << windows_command_line(program, arguments).size();
    EXPECT_EQ(parsed[0], program);
    EXPECT_EQ(std::vector<std::wstring>(parsed.begin() + 1, parsed.end()), arguments);
  }
}

TEST(windows_command_line, leaves_simple_arguments_bare) {
  EXPECT_EQ(quote_windows_argument(L"-i"), L"-i");
  EXPECT_EQ(quote_windows_argument(L"C:\\x\\a.webm"), L"C:\\x\\a.webm");
  EXPECT_EQ(quote_windows_argument(L""), L"\"\"");
  EXPECT_EQ(quote_windows_argument(L"a b\\"), L"\"a b\\\\\"");
}

}  // namespace
}  // namespace quorvel
