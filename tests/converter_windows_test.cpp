// hb.exe on Windows, where a command line can carry what no file system
// name can: text that is not valid UTF-16.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "system_paths.hpp"
#include "test_files.hpp"
#include "test_folder.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Runs the converter twice with one path holding half a surrogate pair, first as the output and
// then as the input, and expects status 1, a single line of error text and an empty scratch
// folder. The program is taken from the folder of the running test executable, so it has to be
// there before the test starts.
fs::path built(const char* file_name) { return fs::path(*executable_path()).parent_path() / file_name; }

TEST(converter_on_windows, a_path_that_is_not_valid_text_fails_in_one_line_and_leaves_nothing) {
  // 0xD800 opens a surrogate pair, and the dot that follows it in both bad names cannot close one.
  const native_string lone_surrogate(1, static_cast<wchar_t>(0xD800));
  const testing::test_folder scratch("quorvel invalid text");
  const fs::path input = fs::path(QUORVEL_TEST_MEDIA) / "vp9_opus.webm";
  const native_string bad_input = (scratch.path() / L"clase").native() + lone_surrogate + L".webm";
  const native_string bad_output = (scratch.path() / L"clase").native() + lone_surrogate + L".mp4";
  const native_string good_output = (scratch.path() / L"clase.mp4").native();

  // Only one path is bad in each round, so a failure on the input cannot stand in for one on the
  // output.
  for (const auto& [from, to] : {std::pair{input.native(), bad_output}, std::pair{bad_input, good_output}}) {
    const auto finished =
        testing::run_captured(built("hb.exe"), {L"-i", from, L"-o", to}, {scratch.path(), scratch.capture()});
    EXPECT_EQ(finished.status, 1) << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
    EXPECT_TRUE(fs::is_empty(scratch.path())) << "no partial file stays";
  }
}

}  // namespace
}  // namespace quorvel
