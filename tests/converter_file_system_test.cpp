// hb.exe on file systems whose locks behave unlike a local disk's, imitated
// by a preloaded library (support/file_system_shim.cpp): the partial file is
// claimed and written through one descriptor, or written unclaimed where
// nothing can lock; and an interrupt stops the pass that moves the index.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "media_probe.hpp"
#include "patience.hpp"
#include "system_paths.hpp"
#include "test_files.hpp"
#include "test_folder.hpp"
#include "unique_fd.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::read_file;

const fs::path media = QUORVEL_TEST_MEDIA;
// The converter is looked for beside the test executable, so the tests do not depend on the
// current directory.
const fs::path converter = fs::path(*executable_path()).parent_path() / "hb.exe";

void write_file(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Builds a shell command that sets the preload and then becomes the converter. The first argument
// after the script is its "$0", here the converter's path, and the rest are "$@", so paths with
// spaces survive. Because exec keeps the process, a signal sent to it reaches the converter and
// the status seen is the converter's own. The shim's name goes into the script unquoted and must
// be a plain word.
std::vector<native_string> shimmed_arguments(const std::string& shim, const fs::path& input, const fs::path& output,
                                             const std::vector<native_string>& more = {}) {
  // Sanitizer runtimes want to come first; the shim goes before them.
  std::vector<native_string> arguments{
      "-c",
      "export LD_PRELOAD=\"" QUORVEL_FILE_SYSTEM_SHIM "\" QUORVEL_FILE_SYSTEM_SHIM=" + shim +
          " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"; exec \"$0\" \"$@\"",
      converter.native(), "-i", input.native(), "-o", output.native()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

class converter_file_system : public ::testing::Test {
 protected:
  testing::finished_process convert(const std::string& shim, const fs::path& input, const fs::path& output) {
    return testing::run_captured("/bin/sh", shimmed_arguments(shim, input, output), {folder_, scratch_.capture()});
  }
  // Finds a partial file that already holds bytes; an empty one does not count as writing having
  // started. Returns an empty path when there is none, which makes this usable as a polling
  // condition.
  fs::path partial_file() const {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().extension() == ".part" && entry.file_size() > 0) return entry.path();
    }
    return {};
  }

  // Declaration order matters: the folder reference and the output path are initialised from the
  // members above them.
  testing::test_folder scratch_{"quorvel file system"};
  const fs::path& folder_ = scratch_.path();
  const fs::path output_ = folder_ / "out.mp4";
};

class converts_on_each_file_system : public converter_file_system, public ::testing::WithParamInterface<const char*> {};

TEST_P(converts_on_each_file_system, into_a_complete_mp4_and_nothing_else) {
  // An output that already exists shows that a successful run replaces it, not just that it can
  // create one.
  write_file(output_, "an earlier conversion");
  const auto finished = convert(GetParam(), media / "vp9_opus.webm", output_);
  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(listing(folder_), std::vector<fs::path>{"out.mp4"});
  EXPECT_TRUE(testing::index_before_media(output_));
  EXPECT_TRUE(testing::probe_media(output_).video);
}

INSTANTIATE_TEST_SUITE_P(locks, converts_on_each_file_system, ::testing::Values("nfs", "cifs", "no_locks"));

class claims_on_each_file_system : public converter_file_system, public ::testing::WithParamInterface<const char*> {};

// Where locks work at all, the file being written is claimed while it grows.
TEST_P(claims_on_each_file_system, the_partial_file_while_writing_it) {
  // The long clip and the slow preset keep the conversion running while the lock is examined.
  testing::started_process running(
      "/bin/sh", shimmed_arguments(GetParam(), media / "long.webm", output_, {"--preset", "veryslow"}),
      {folder_, scratch_.capture()});
  ASSERT_TRUE(testing::eventually("the conversion to start writing", std::chrono::seconds(30),
                                  [&] { return !partial_file().empty(); }));
  const fs::path partial = partial_file();

  // A flock lock belongs to the open file description, so a second open competes for it just as
  // another process would.
  const unique_fd other(::open(partial.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other) << partial;
  // LOCK_NB makes the attempt return at once with EWOULDBLOCK when the file is claimed; without it
  // the test would wait for the converter to let go.
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "another run could take it for abandoned";
  EXPECT_EQ(errno, EWOULDBLOCK);

  running.stop();
  const auto finished = running.wait();
  // The process must end by SIGTERM itself, not by an ordinary exit code.
  EXPECT_TRUE(finished.signaled && finished.status == SIGTERM) << finished.err;
}

// The shim mode without locks is left out, because no claim can be observed there.
INSTANTIATE_TEST_SUITE_P(locks, claims_on_each_file_system, ::testing::Values("nfs", "cifs"));

// With no lock to tell an abandoned file from a live one, age decides. Both names follow the
// pattern for this output, so only the modification time separates them: the one 25 hours old
// goes, the one just written stays with its bytes intact.
TEST_F(converter_file_system, without_locks_only_partial_files_unchanged_for_a_day_are_swept) {
  const fs::path fresh = folder_ / ".out.mp4.0badcafe.part";
  const fs::path stale = folder_ / ".out.mp4.12345678.part";
  write_file(fresh, "perhaps still written");
  write_file(stale, "left a day ago");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(25));

  const auto finished = convert("no_locks", media / "vp9_opus.webm", output_);

  ASSERT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(listing(folder_), (std::vector<fs::path>{".out.mp4.0badcafe.part", "out.mp4"}));
  EXPECT_EQ(read_file(fresh), "perhaps still written");
}

TEST_F(converter_file_system, an_interrupt_stops_the_pass_that_moves_the_index) {
  write_file(output_, "an earlier conversion");
  const fs::path report = scratch_.capture() / "written after the interrupt";
  // Set in the test's own environment, which the shell and then the converter inherit; it is
  // cleared before the checks so that later tests do not see it.
  testing::set_environment("QUORVEL_FILE_SYSTEM_SHIM_REPORT", report.native());

  const auto finished = convert("interrupt_on_read", media / "vp9_opus.webm", output_);

  testing::clear_environment("QUORVEL_FILE_SYSTEM_SHIM_REPORT");
  EXPECT_TRUE(finished.signaled && finished.status == SIGINT) << finished.err;
  EXPECT_EQ(read_file(output_), "an earlier conversion");
  EXPECT_EQ(listing(folder_), std::vector<fs::path>{"out.mp4"});
  // The report file appears only if something was written after the interrupt, so its absence is
  // what proves that the pass stopped.
  EXPECT_FALSE(fs::exists(report)) << "bytes written after the interrupt: " << read_file(report);
}

}  // namespace
}  // namespace quorvel
