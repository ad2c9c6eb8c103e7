#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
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
  // POSIX: started with these signals ignored, as a daemon or nohup starts it.
  std::vector<int> ignored_signals = {};
  // POSIX: started with these signals blocked, as a host that blocked them
  // starts it (the mask survives exec).
  std::vector<int> blocked_signals = {};
};

// A program started the way a host does: its output redirected to files,
// which are read back once it has ended.
class started_process {
 public:
  started_process(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                  const run_options& options);
  ~started_process();  // a process still running is ended, and on POSIX all it started
  started_process(const started_process&) = delete;
  started_process& operator=(const started_process&) = delete;

  finished_process wait();
  void stop();  // what a host does on a timeout: SIGTERM, or TerminateProcess on Windows
  void kill_now();  // SIGKILL, or TerminateProcess on Windows
  long id() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

finished_process run_captured(const std::filesystem::path& program, const std::vector<native_string>& arguments,
                              const run_options& options);

// True once no process with this id runs any more (waits up to `within`).
bool process_gone(long id, std::chrono::milliseconds within);

void set_environment(const std::string& name, const native_string& value);
void clear_environment(const std::string& name);

// Whether a host ending the launcher lets the converter remove its partial
// file: POSIX passes the signal on and waits for the converter; on Windows
// the launcher's job ends it outright, so the file stays (hidden) until the
// next conversion to that output.
bool an_ended_launcher_lets_its_converter_clean_up();

// A descriptor or handle that children inherit unless the launcher stops it;
// its number, as text for the environment.
native_string open_inheritable_probe();

}  // namespace quorvel::testing
