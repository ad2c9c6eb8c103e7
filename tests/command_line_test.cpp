#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_text.hpp"

namespace quorvel::converter {
namespace {

using testing::native;
using testing::utf8;
using action = parsed_command_line::action;

parsed_command_line parse(const std::vector<std::string>& arguments) {
  std::vector<native_string> native_arguments;
  for (const auto& argument : arguments) native_arguments.push_back(native(argument));
  return parse_command_line(native_arguments);
}

TEST(converter_command_line, takes_input_and_output_in_either_order_verbatim) {
  for (const auto& arguments : {std::vector<std::string>{"-i", "-in.webm", "-o", "--out.mp4"},
                                std::vector<std::string>{"-o", "--out.mp4", "-i", "-in.webm"}}) {
    const auto parsed = parse(arguments);
    ASSERT_EQ(parsed.what, action::convert) << parsed.problem;
    EXPECT_EQ(utf8(parsed.settings.input), "-in.webm");
    EXPECT_EQ(utf8(parsed.settings.output), "--out.mp4");
    EXPECT_EQ(parsed.settings.crf, 23);
    EXPECT_EQ(parsed.settings.preset, "veryfast");
  }
}

TEST(converter_command_line, reads_the_tuning_options) {
  const auto parsed = parse({"-i", "a b.webm", "--crf", "18", "--preset", "slow", "-o", "ñ.mp4"});
  ASSERT_EQ(parsed.what, action::convert) << parsed.problem;
  EXPECT_EQ(utf8(parsed.settings.input), "a b.webm");
  EXPECT_EQ(utf8(parsed.settings.output), "ñ.mp4");
  EXPECT_EQ(parsed.settings.crf, 18);
  EXPECT_EQ(parsed.settings.preset, "slow");
}

TEST(converter_command_line, help_and_version_win_over_everything_else) {
  EXPECT_EQ(parse({"-h"}).what, action::help);
  EXPECT_EQ(parse({"-i", "a", "--help"}).what, action::help);
  EXPECT_EQ(parse({"--version", "-x"}).what, action::version);
}

TEST(converter_command_line, refuses_what_it_does_not_know) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"-i", "a.webm"},
      {"-o", "a.mp4"},
      {"-i", "a.webm", "-o"},
      {"-i", "a", "-i", "b", "-o", "c"},
      {"-i", "a", "-o", "b", "extra"},
      {"-i", "a", "-o", "b", "--crf", "52"},
      {"-i", "a", "-o", "b", "--crf", "2x"},
      {"-i", "a", "-o", "b", "--preset", "warp"},
      {"-x"},
  };
  for (const auto& arguments : refused) {
    const auto parsed = parse(arguments);
    EXPECT_EQ(parsed.what, action::usage_error) << arguments.size();
    EXPECT_FALSE(parsed.problem.empty());
  }
}

}  // namespace
}  // namespace quorvel::converter
