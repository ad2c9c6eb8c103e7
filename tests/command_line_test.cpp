#include "command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "thread_budget.hpp"

#include "test_text.hpp"

namespace quorvel::converter {
namespace {

using testing::native;
using testing::utf8;
using action = parsed_command_line::action;

// Leaving out the second argument stands for an unset variable, which is distinct from one set to
// "0" even though both lead to zero threads.
parsed_command_line parse(const std::vector<std::string>& arguments,
                          const std::optional<std::string>& threads_variable = std::nullopt) {
  std::vector<native_string> native_arguments;
  for (const auto& argument : arguments) native_arguments.push_back(native(argument));
  return parse_command_line(native_arguments, threads_variable);
}

// Both file names begin with dashes on purpose: whatever follows -i or -o is its value, even when
// it looks like an option.
TEST(converter_command_line, takes_input_and_output_in_either_order_verbatim) {
  for (const auto& arguments : {std::vector<std::string>{"-i", "-in.webm", "-o", "--out.mp4"},
                                std::vector<std::string>{"-o", "--out.mp4", "-i", "-in.webm"}}) {
    const auto parsed = parse(arguments);
    ASSERT_EQ(parsed.what, action::convert) << parsed.problem;
    EXPECT_EQ(utf8(parsed.settings.input), "-in.webm");
    EXPECT_EQ(utf8(parsed.settings.output), "--out.mp4");
    EXPECT_FALSE(parsed.settings.crf) << "the content decides when none is chosen";
    EXPECT_EQ(parsed.settings.preset, "veryfast");
  }
}

TEST(converter_command_line, reads_the_tuning_options) {
  const auto parsed = parse({"-i", "a b.webm", "--crf", "18", "--preset", "slow", "-o", "ñ.mp4"});
  ASSERT_EQ(parsed.what, action::convert) << parsed.problem;
  EXPECT_EQ(utf8(parsed.settings.input), "a b.webm");
  EXPECT_EQ(utf8(parsed.settings.output), "ñ.mp4");
  EXPECT_EQ(parsed.settings.crf, std::optional<int>{18});
  EXPECT_EQ(parsed.settings.preset, "slow");
}

// The other arguments here would be refused on their own: one list lacks an output, another holds
// the unknown -x. Asking for help or the version must still succeed.
TEST(converter_command_line, help_and_version_win_over_everything_else) {
  EXPECT_EQ(parse({"-h"}).what, action::help);
  EXPECT_EQ(parse({"-i", "a", "--help"}).what, action::help);
  EXPECT_EQ(parse({"--version", "-x"}).what, action::version);
}

// Covers missing options, an option without its value, a repeated option, a stray argument, and
// values out of range or malformed. 52 is just past the accepted crf values and 65 just past the
// accepted thread counts; "2x" shows that a number with trailing text is refused whole.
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
      {"-i", "a", "-o", "b", "--threads", "-1"},
      {"-i", "a", "-o", "b", "--threads", "65"},
      {"-i", "a", "-o", "b", "--threads", "two"},
      {"-x"},
  };
  for (const auto& arguments : refused) {
    const auto parsed = parse(arguments);
    EXPECT_EQ(parsed.what, action::usage_error) << arguments.size();
    EXPECT_FALSE(parsed.problem.empty());
  }
}

TEST(converter_command_line, takes_threads_from_the_option_then_the_environment_and_ignores_a_bad_variable) {
  // One row: the arguments, the variable's value, and the action, thread count and warning they
  // must lead to. A count of 0 leaves the choice to one thread per core.
  struct threads_case {
    std::vector<std::string> arguments;
    std::optional<std::string> variable;
    action what;
    int threads;
    bool warns;
  };
  const std::vector<std::string> base = {"-i", "a.webm", "-o", "a.mp4"};
  // Copies the four base arguments before appending, so no row sees what another one added.
  auto with = [&](std::vector<std::string> extra) {
    auto arguments = base;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  const std::vector<threads_case> cases = {
      {base, std::nullopt, action::convert, 0, false},
      {base, "3", action::convert, 3, false},
      {base, "0", action::convert, 0, false},
      {with({"--threads", "1"}), std::nullopt, action::convert, 1, false},
      {with({"--threads", "2"}), "8", action::convert, 2, false},
      {with({"--threads", "64"}), std::nullopt, action::convert, 64, false},
      // A malformed variable: one per core, and a warning.
      {base, "x", action::convert, 0, true},
      {base, " 2", action::convert, 0, true},
      {base, "2 ", action::convert, 0, true},
      {base, "-2", action::convert, 0, true},
      {base, "65", action::convert, 0, true},
      {base, "1.5", action::convert, 0, true},
      // The option wins without the variable being looked at.
      {with({"--threads", "2"}), "x", action::convert, 2, false},
      {with({"--threads", "0"}), " 2", action::convert, 0, false},
      // Nothing to convert, nothing to warn about.
      {{"--help"}, "x", action::help, 0, false},
      {{"--version"}, " 2", action::version, 0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.arguments, c.variable);
    // Appended, not prefixed: 32-bit mingw's g++ 12 warns (wrongly) on a
    // literal + std::string there.
    std::string row = "'";
    row += c.variable.value_or("(unset)") + "' with " + std::to_string(c.arguments.size()) + " arguments";
    // A wrong action ends the test here, since the settings of such a result would say nothing
    // useful about threads.
    ASSERT_EQ(parsed.what, c.what) << row << ": " << parsed.problem;
    EXPECT_EQ(parsed.settings.threads, c.threads) << row;
    // The warning has to name the variable, so that a user can tell which setting was ignored; the
    // conversion itself still goes ahead.
    if (c.warns) {
      EXPECT_NE(parsed.warning.find("QUORVEL_THREADS"), std::string::npos) << row << ": " << parsed.warning;
    } else {
      EXPECT_EQ(parsed.warning, "") << row;
    }
  }
}

TEST(thread_budget, one_thread_runs_everything_and_a_narrow_address_space_caps_the_rest) {
  struct budget_case {
    int requested;
    unsigned cores;
    bool narrow;
    thread_counts expected;
  };
  const std::vector<budget_case> cases = {
      {0, 32, false, {0, 0, 8, true}},  // 64-bit: the codecs pick one per core, the sound's encoders up to 8
      {0, 4, false, {0, 0, 4, true}},   // on a small machine as many as its cores
      {6, 32, false, {6, 6, 3, true}},  // a number asked for: the codecs take it, the sound half
      {2, 32, false, {2, 2, 1, true}},
      {1, 32, false, {1, 1, 0, false}},  // one thread: every stage on it, the sound encoded there too
      {0, 1, false, {1, 1, 0, false}},   // a machine of one core
      {0, 32, true, {4, 4, 4, true}},    // 32-bit on a many-core machine: capped
      {0, 2, true, {2, 2, 2, true}},     // 32-bit on a small machine: every core
      {0, 0, true, {1, 1, 0, false}},    // the core count unknown: one
      {1, 32, true, {1, 1, 0, false}},   // a lower request stands
      {16, 32, true, {4, 4, 2, true}},   // a higher one is capped too
  };
  for (const auto& c : cases) {
    const auto plan = plan_threads(c.requested, c.cores, c.narrow);
    const std::string row = std::to_string(c.requested) + " " + std::to_string(c.cores) + " " + std::to_string(c.narrow);
    EXPECT_EQ(plan.decoder, c.expected.decoder) << row;
    EXPECT_EQ(plan.encoder, c.expected.encoder) << row;
    EXPECT_EQ(plan.sound_encoders, c.expected.sound_encoders) << row;
    EXPECT_EQ(plan.stages, c.expected.stages) << row;
  }
}

}  // namespace
}  // namespace quorvel::converter
