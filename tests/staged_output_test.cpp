/*
 * Exercises staged_output against a real folder: a new file is written beside its target and takes
 * the target's place on commit. The fixture gives each test a fresh folder that already holds a
 * finished target, so a test can tell an untouched target from a replaced one by its content and a
 * leftover partial file by the folder's entry count. The tests cover commit, unwinding, concurrent
 * runs, clean-up after killed runs and a missing folder.
 */
#include "test_files.hpp"
#include "staged_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <system_error>

#include "test_folder.hpp"
#include "test_text.hpp"

namespace quorvel::converter {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// The stream is a temporary, closed at the end of the statement, so the content is on file before
// the caller's next line reads or lists it.
void write(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

// Through the partial file's own handle, as the MP4 writer does.
void put(partial_file& file, const std::string& content) {
  std::error_code error;
  EXPECT_EQ(file.write_at(0, std::as_bytes(std::span(content)), error), content.size());
  EXPECT_FALSE(error) << error.message();
}

class staged_output_test : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::unique_temporary_path("quorvel staged ñ");
    fs::create_directories(folder_);
    target_ = folder_ / "clase final.mp4";
    write(target_, "the previous file");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Names starting with a dot are counted too, so a partial file left beside the target makes this
  // 2 instead of 1.
  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_, target_;
};

TEST_F(staged_output_test, the_target_changes_only_on_commit) {
  staged_output output(target_.native());
  const fs::path temporary(output.temporary_path());
  EXPECT_EQ(temporary.parent_path(), folder_) << "same folder, so the final move is a rename";
  put(output.file(), "the new file");
  EXPECT_EQ(read_file(target_), "the previous file");

  output.commit();

  EXPECT_EQ(read_file(target_), "the new file");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(staged_output_test, a_failure_removes_the_partial_file_and_leaves_the_target) {
  // The throw leaves the block without a commit, so `output` is destroyed before the handler runs
  // and the checks below see the folder after its clean-up.
  try {
    staged_output output(target_.native());
    put(output.file(), "half a fi");
    throw std::runtime_error("the conversion failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(read_file(target_), "the previous file");
  EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(staged_output_test, two_runs_never_share_a_temporary_file) {
  staged_output first(target_.native());
  staged_output second(target_.native());
  EXPECT_NE(first.temporary_path(), second.temporary_path());
}

TEST_F(staged_output_test, removes_the_partial_files_killed_runs_left_and_no_others) {
  staged_output live(target_.native());  // a run still writing
  put(live.file(), "the new file");
  const fs::path abandoned[] = {".clase final.mp4.0badcafe.part", ".clase final.mp4.12345678.part"};
  // Each name misses the pattern in one way: another target, seven digits instead of eight, a "g"
  // that is no hexadecimal digit, and no leading dot.
  const fs::path others[] = {".other.mp4.0badcafe.part", ".clase final.mp4.0badcaf.part",
                             ".clase final.mp4.0badcafg.part", "clase final.mp4.0badcafe.part"};
  for (const auto& name : abandoned) write(folder_ / name, "half a fi");
  for (const auto& name : others) write(folder_ / name, "not ours");

  // Constructed after the leftovers are in place and while `live` is still open, so its start has
  // both kinds of file to tell apart.
  const staged_output next(target_.native());

  for (const auto& name : abandoned) EXPECT_FALSE(fs::exists(folder_ / name)) << name;
  for (const auto& name : others) EXPECT_EQ(read_file(folder_ / name), "not ours") << name;
  EXPECT_TRUE(fs::exists(fs::path(next.temporary_path())));
  live.commit();  // fails if its file was taken from it
  EXPECT_EQ(read_file(target_), "the new file");
}

TEST_F(staged_output_test, a_missing_folder_is_an_error) {
  EXPECT_THROW(staged_output((folder_ / "missing" / "x.mp4").native()), std::system_error);
}

}  // namespace
}  // namespace quorvel::converter
