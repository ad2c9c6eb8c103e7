// hb.exe stopped by a signal halfway through: nothing of it stays behind.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "test_files.hpp"
#include "system_paths.hpp"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;


bool partial_output_growing(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".part" && entry.file_size() > 0) return true;
  }
  return false;
}

class converter_interrupt : public ::testing::TestWithParam<int> {};

TEST_P(converter_interrupt, removes_the_partial_file_and_keeps_the_old_output) {
  const int signal_number = GetParam();
  const fs::path folder = fs::temp_directory_path() / ("quorvel interrupt " + std::to_string(signal_number));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path output = folder / "out.mp4";
  std::ofstream(output, std::ios::binary) << "an earlier conversion";

  const std::string converter = (fs::path(*executable_path()).parent_path() / "hb.exe").string();
  const std::string input = (fs::path(QUORVEL_TEST_MEDIA) / "long.webm").string();
  // The slowest preset makes sure the conversion is still running when stopped.
  const char* argv[] = {converter.c_str(), "-i", input.c_str(), "-o", output.c_str(), "--preset", "veryslow", nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, converter.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!partial_output_growing(folder) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(partial_output_growing(folder)) << "the conversion never started writing";
  kill(child, signal_number);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "ends the way the signal asks";
  EXPECT_EQ(testing::read_file(output), "an earlier conversion");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(signals, converter_interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace quorvel
