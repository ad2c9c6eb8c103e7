#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "native_text.hpp"

namespace quorvel::testing {

// A new path in the temporary folder named after the running test (`prefix`
// in UTF-8 first). A random part keeps runs of the same test apart, such as
// two builds tested at once.
inline std::filesystem::path unique_temporary_path(const std::string& prefix) {
  std::string name = prefix + " " + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', ' ');  // parameterised tests' names hold one
  char unique[24];
  std::random_device random;
  std::snprintf(unique, sizeof unique, " %08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return std::filesystem::temp_directory_path() / native_from_utf8(name + unique);
}

// A fresh, empty folder of that kind, and a second one beside it for
// captured output; both are gone when the test ends.
class test_folder {
 public:
  explicit test_folder(const std::string& prefix) : path_(unique_temporary_path(prefix)) {
    capture_ = path_;
    capture_ += native_from_ascii(" capture");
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
