// hb.exe stopped halfway through, directly or through its launcher: nothing
// of it stays behind. And what the host chose to ignore does not stop it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "process_checks.hpp"
#include "media_probe.hpp"
#include "patience.hpp"
#include "process.hpp"
#include "system_paths.hpp"
#include "test_files.hpp"
#include "test_folder.hpp"
#include "test_token.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const fs::path converter = fs::path(*executable_path()).parent_path() / "hb.exe";
const fs::path long_input = fs::path(QUORVEL_TEST_MEDIA) / "long.webm";

// With growing set, a partial file that is still empty does not count, so a caller can wait for
// written bytes and not just for the file to be created.
bool partial_output_exists(const fs::path& folder, bool growing) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".part" && (!growing || entry.file_size() > 0)) return true;
  }
  return false;
}

::testing::AssertionResult wait_for_partial_output(const fs::path& folder, bool growing) {
  return testing::eventually(growing ? "the conversion to start writing" : "the conversion to start",
                             std::chrono::seconds(30), [&] { return partial_output_exists(folder, growing); });
}

// Whether a process runs with `argument` on its command line.
bool running_with(const std::string& argument) {
  // Entries that are not processes, and processes that have just ended, give no readable cmdline:
  // the stream fails to open and the inner loop runs zero times.
  for (const auto& process : fs::directory_iterator("/proc")) {
    std::ifstream cmdline(process.path() / "cmdline", std::ios::binary);
    // The kernel separates the arguments with NUL bytes, so a path with spaces stays one piece and
    // has to match whole.
    for (std::string part; std::getline(cmdline, part, '\0');) {
      if (part == argument) return true;
    }
  }
  return false;
}

class converter_interrupt : public ::testing::TestWithParam<int> {
 protected:
  testing::test_folder scratch_{"quorvel interrupt"};
  // Initialised from scratch_, so it must stay declared after it: members are built in declaration
  // order.
  const fs::path& folder_ = scratch_.path();
};

TEST_P(converter_interrupt, removes_the_partial_file_and_keeps_the_old_output) {
  const int signal_number = GetParam();
  const fs::path output = folder_ / "out.mp4";
  // The unnamed stream closes at the end of this statement, so the old output is on disk before
  // the converter starts.
  std::ofstream(output, std::ios::binary) << "an earlier conversion";
  // The slowest preset makes sure the conversion is still running when stopped.
  testing::started_process running(
      converter, {"-i", long_input.native(), "-o", output.native(), "--preset", "veryslow"},
      {folder_, scratch_.capture()});
  // Waiting for bytes puts the signal in the middle of writing, when there is both a partial file
  // to remove and an old output to keep.
  ASSERT_TRUE(wait_for_partial_output(folder_, true));

  kill(static_cast<pid_t>(running.id()), signal_number);
  const auto finished = running.wait();

  // Death by the signal itself is required: SIGTERM must show as signaled with status 15, and a
  // converter that cleaned up and then exited with 143 would fail.
  EXPECT_TRUE(finished.signaled && finished.status == signal_number)
      << "ends the way the signal asks, not " << testing::how_it_ended(finished);
  EXPECT_EQ(testing::read_file(output), "an earlier conversion");
  EXPECT_EQ(testing::listing(folder_), std::vector<fs::path>{"out.mp4"});
}

INSTANTIATE_TEST_SUITE_P(signals, converter_interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

using converter_host = converter_interrupt;

// Run with TEST_F, so there is no parameter here and GetParam() must not be called.
TEST_F(converter_host, a_hang_up_under_nohup_does_not_stop_the_conversion) {
  const fs::path output = folder_ / "out.mp4";
  // An ignored signal stays ignored across exec, which is what nohup relies on; a converter that
  // set its own SIGHUP handler regardless would stop here.
  testing::started_process running(converter, {"-i", long_input.native(), "-o", output.native()},
                                   {folder_, scratch_.capture(), false, {SIGHUP}});
  ASSERT_TRUE(wait_for_partial_output(folder_, false));

  kill(static_cast<pid_t>(running.id()), SIGHUP);
  const auto finished = running.wait();

  EXPECT_TRUE(testing::exited_with(finished, 0));
  EXPECT_TRUE(testing::probe_media(output).video);
}

// What the host blocked when it started the launcher; the mask survives
// exec, into the launcher and on into its converter.
class converter_killed_launcher : public ::testing::TestWithParam<std::vector<int>> {
 protected:
  testing::test_folder scratch_{"quorvel killed launcher"};
  const fs::path& folder_ = scratch_.path();
};

TEST_P(converter_killed_launcher, takes_its_converter_and_partial_file_along) {
  // The launcher is given only the input, and the output is looked for beside it, so a copy in the
  // scratch folder keeps everything where the test can list it.
  const fs::path input = folder_ / "clase.webm";
  fs::copy_file(long_input, input);
  testing::run_options options{folder_, scratch_.capture()};
  options.blocked_signals = GetParam();
  testing::started_process launcher(fs::path(QUORVEL_TEST_INSTALL) / "bin" / "dll_quorvel",
                                    {std::string("clave=") + testing::access_token, "file=" + input.native(), "modo=1"},
                                    options);
  // The partial file shows that the launcher has got as far as starting its converter; ended
  // sooner, it might have none to take along.
  ASSERT_TRUE(wait_for_partial_output(folder_, false));

  launcher.kill_now();
  launcher.wait();

  // A converter that ran to its end instead would leave its output.
  const std::string output = (folder_ / "clase.mp4").native();
  // The converter is the launcher's child, not this test's, so it cannot be waited for and is
  // looked up by its output path. The launcher's own arguments hold only the input path and cannot
  // match.
  EXPECT_TRUE(testing::eventually("the converter to end with its launcher", std::chrono::seconds(30),
                                  [&] { return !running_with(output); }));
  EXPECT_EQ(testing::listing(folder_), std::vector<fs::path>{"clase.webm"});
}

// Names depend only on whether the set is empty, so a second non-empty set would need a new name:
// GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(host_masks, converter_killed_launcher,
                         ::testing::Values(std::vector<int>{}, std::vector<int>{SIGUSR1}),
                         [](const auto& blocked) { return blocked.param.empty() ? "nothing_blocked" : "SIGUSR1_blocked"; });

TEST_F(converter_host, a_launcher_gone_before_the_converter_watched_it_stops_it_at_once) {
  testing::set_environment(launcher_pid_variable, "1");  // not this converter's parent
  testing::started_process running(converter, {"-i", long_input.native(), "-o", (folder_ / "out.mp4").native()},
                                   {folder_, scratch_.capture()});
  // The converter got its environment when it was started, so the variable can go now; left set,
  // it would reach converters started by later tests.
  testing::clear_environment(launcher_pid_variable);
  const auto finished = running.wait();
  EXPECT_TRUE(finished.signaled) << testing::how_it_ended(finished);
  // The folder began empty, so this rules out a partial file and a finished output alike.
  EXPECT_TRUE(testing::listing(folder_).empty());
}

}  // namespace
}  // namespace quorvel
