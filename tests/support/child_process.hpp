#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "native_text.hpp"

namespace quorvel::testing {

struct finished_process {
  bool signaled = false;
  int status = -1;   // exit status, or the signal number when signaled
  std::string out;   // standard output, bytes as written
  std::string err;   // standard error
};

struct run_options {
  std::filesystem::path working_directory;
  std::filesystem::path capture_directory;  // receives the files "out" and "err"
  bool without_standard_input = false;
};

// Runs `program` the way a host does: its output redirected to files, which
// are read back once it has ended.
finished_process run_captured(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                              const run_options& options);

void set_environment(const std::string& name, const native_string& value);
void clear_environment(const std::string& name);

// A descriptor or handle that children inherit unless the launcher stops it;
// its number, as text for the environment.
native_string open_inheritable_probe();

}  // namespace quorvel::testing
