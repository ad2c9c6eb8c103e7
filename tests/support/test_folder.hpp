#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel::testing {

// A fresh, empty folder named after the running test, and a second one
// beside it for captured output; both are gone when the test ends.
class test_folder {
 public:
  explicit test_folder(const std::string& prefix) {
    std::string name = prefix + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', ' ');  // parameterised tests' names hold one
    path_ = std::filesystem::temp_directory_path() / name;
    capture_ = std::filesystem::temp_directory_path() / (name + " capture");
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~test_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::remove_all(capture_, ignored);
  }
  test_folder(const test_folder&) = delete;
  test_folder& operator=(const test_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& capture() const { return capture_; }

 private:
  std::filesystem::path path_, capture_;
};

// The names in a folder, sorted.
inline std::vector<std::filesystem::path> listing(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvel::testing
