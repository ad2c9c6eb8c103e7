// The built launcher run as the host runs it, against a stand-in converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <vector>

#include "child_process.hpp"
#include "native_text.hpp"
#include "patience.hpp"
#include "system_paths.hpp"
#include "system_text.hpp"
#include "test_files.hpp"
#include "test_folder.hpp"
#include "test_text.hpp"
#include "test_token.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::native;
using testing::utf8;
using namespace std::chrono_literals;

constexpr bool windows = std::is_same_v<native_char, wchar_t>;
const std::string key = std::string("clave=") + testing::access_token;

// Looks beside the running test program, so the build has to put all of these programs in one
// folder.
fs::path built(const char* file_name) { return fs::path(*executable_path()).parent_path() / file_name; }

struct converter_start {
  std::string self, cwd;
  std::vector<std::string> arguments;
  std::string stdout_null, stderr_joined, stdin_open, probe_inherited, peek;
  long pid = 0;
};

// Two digits make one byte, so "2d69" becomes "-i". An odd last digit is dropped, and text that is
// no hex number makes stoi throw. Hex keeps line breaks inside a path from splitting a record
// line.
std::string unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A "start" line opens an entry and the lines after it fill the newest one, so "start" has to come
// before the others. A record that does not exist gives an empty list.
std::vector<converter_start> read_starts(const fs::path& record) {
  std::vector<converter_start> starts;
  std::ifstream in(record, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    // Only the first equals sign splits the line. Without one, substr takes the whole line as the
    // name and the value stays empty.
    const auto equals = line.find('=');
    const auto name = line.substr(0, equals);
    const auto value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (name == "start") starts.emplace_back();
    else if (name == "self") starts.back().self = unhex(value);
    else if (name == "cwd") starts.back().cwd = unhex(value);
    else if (name == "arg") starts.back().arguments.push_back(unhex(value));
    else if (name == "stdout_null") starts.back().stdout_null = value;
    else if (name == "stderr_joined") starts.back().stderr_joined = value;
    else if (name == "stdin_open") starts.back().stdin_open = value;
    else if (name == "probe_inherited") starts.back().probe_inherited = value;
    else if (name == "peek") starts.back().peek = value;
    else if (name == "pid") starts.back().pid = std::stol(value);
  }
  return starts;
}

// Takes the names as the launcher shows them, with each ~~~ already turned into a space.
std::string report(const std::string& elfile, const std::string& elfile2) {
  return testing::as_redirected_line(":::SU ARCHIVO:<br><br>" + elfile + "<Br><Br>YA FUE CONVERTIDO EN:<br><br>" + elfile2);
}

class launcher_test : public ::testing::Test {
 protected:
  // Opened before the first test, so that there is something inheritable which the converter must
  // not receive.
  static void SetUpTestSuite() { testing::set_environment("FAKE_CONVERTER_PROBE", testing::open_inheritable_probe()); }

  void SetUp() override {
    // The spaces and the ñ take every path in these tests through quoting and text conversion.
    root_ = testing::unique_temporary_path("quorvel launcher ñ");
    work_ = root_ / "work dir";
    fs::create_directories(work_);
    // Kept apart from the working directory, so a converter found in work_ cannot have been found
    // beside the launcher.
    launcher_ = root_ / "dev" / built(QUORVEL_LAUNCHER_FILE).filename();
    fs::create_directories(launcher_.parent_path());
    fs::copy_file(built(QUORVEL_LAUNCHER_FILE), launcher_);
    testing::set_environment("FAKE_CONVERTER_RECORD", record().native());
    testing::set_environment("FAKE_CONVERTER_PEEK", (root_ / "capture" / "out").native());
    testing::clear_environment("FAKE_CONVERTER_STATUS");
    testing::clear_environment("FAKE_CONVERTER_SIGNAL");
    testing::clear_environment("FAKE_CONVERTER_SLEEP");
  }

  void TearDown() override {
    // Windows may hold a just-ended child's image and directory a moment longer.
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, so the poll can try again and
    // the message shows the last error.
    EXPECT_TRUE(testing::eventually("the test's folder to be removable", 5s, [&] {
      fs::remove_all(root_, error);
      return !error;
    })) << error.message();
  }

  fs::path record() const { return root_ / "record"; }

  // copy_file refuses to overwrite, so call this once per folder.
  static void install_converter(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(built(QUORVEL_FAKE_CONVERTER_FILE), folder / "hb.exe");
  }

  testing::finished_process run(const fs::path& launcher, const std::vector<std::string>& arguments,
                                bool without_standard_input = false) {
    std::vector<native_string> native_arguments;
    for (const auto& argument : arguments) native_arguments.push_back(native(argument));
    auto finished = testing::run_captured(launcher, native_arguments,
                                          {work_, root_ / "capture", without_standard_input});
    // Whatever happened, the token never leaves the program.
    EXPECT_EQ(finished.out.find(testing::access_token), std::string::npos);
    EXPECT_EQ(finished.err.find(testing::access_token), std::string::npos);
    // This mark would mean that the converter's own output had come through the launcher's
    // streams.
    EXPECT_EQ(finished.out.find("FAKE-CONVERTER"), std::string::npos);
    EXPECT_EQ(finished.err.find("FAKE-CONVERTER"), std::string::npos);
    return finished;
  }

  testing::finished_process run(const std::vector<std::string>& arguments) { return run(launcher_, arguments); }

  fs::path root_, work_, launcher_;
};

TEST_F(launcher_test, answers_a_failed_argument_with_its_line_and_status_zero) {
  install_converter(work_);
  struct row {
    std::vector<std::string> arguments;
    std::string line;
  };
  // The rows also show the order of the checks: the key gives 001, then the file 002, then the
  // mode 003. A key one character short fails like a missing one, and ".WEBM" fails because the
  // ending is matched by case.
  for (const auto& r : {row{{}, "ERROR 001"}, row{{key.substr(0, key.size() - 1), "file=a.webm", "modo=1"}, "ERROR 001"},
                        row{{key, "a.webm", "modo=1"}, "ERROR 002"}, row{{key, "file=a.WEBM", "modo=1"}, "ERROR 002"},
                        row{{key, "file=a.webm", "1"}, "ERROR 003"}}) {
    const auto finished = run(r.arguments);
    EXPECT_EQ(finished.out, testing::as_redirected_line(r.line));
    EXPECT_EQ(finished.err, "");
    EXPECT_EQ(finished.status, 0);
  }
  // A converter was installed, so an empty record shows that the launcher chose not to start it.
  EXPECT_TRUE(read_starts(record()).empty());
}

TEST_F(launcher_test, reports_without_converting_in_other_modes) {
  install_converter(work_);
  // Only the exact text "modo=1" converts; even a trailing space makes it another mode.
  for (const std::string mode : {"modo=0", "modo=2", "modo=", "modo=1 "}) {
    const auto finished = run({key, "file=C:\\Mis~~~videos\\a&b~~~<i>.webm", mode});
    EXPECT_EQ(finished.out, report("C:\\Mis videos\\a&b <i>.webm", "C:\\Mis videos\\a&b <i>.mp4")) << mode;
    EXPECT_EQ(finished.status, 0);
  }
  EXPECT_TRUE(read_starts(record()).empty());
}

TEST_F(launcher_test, mode_one_runs_the_converter_once_hidden_and_silent_then_reports) {
  install_converter(work_);
  const std::string elfile = "C:\\Mis videos\\clase \"uno\"\\ \\\\.webm";
  const std::string elfile2 = "C:\\Mis videos\\clase \"uno\"\\ \\\\.mp4";

  // Quotes, spaces and backslashes have to survive two command lines, the one to the launcher and
  // the one to the converter. The fourth argument changes nothing.
  const auto finished = run({key, "file=C:\\Mis~~~videos\\clase~~~\"uno\"\\~~~\\\\.webm", "modo=1", "extra"});

  EXPECT_EQ(finished.out, report(elfile, elfile2)) << "status " << finished.status << ": " << finished.err;
  EXPECT_EQ(finished.err, "");
  EXPECT_EQ(finished.status, 0);
  const auto starts = read_starts(record());
  ASSERT_EQ(starts.size(), 1u);
  const auto& start = starts[0];
  EXPECT_EQ(start.arguments, (std::vector<std::string>{"-i", elfile, "-o", elfile2}));
  EXPECT_EQ(start.self, utf8((work_ / "hb.exe").native())) << "a development run takes the working directory's";
  EXPECT_EQ(start.cwd, utf8(work_.native()));
  EXPECT_EQ(start.stdout_null, "1");
  EXPECT_EQ(start.stderr_joined, "1");
  EXPECT_EQ(start.stdin_open, "1");
  EXPECT_EQ(start.probe_inherited, "0") << "only the standard streams reach the converter";
  EXPECT_EQ(start.peek, "0") << "nothing is written before the converter has ended";
}

TEST_F(launcher_test, a_closed_standard_input_reaches_the_converter_as_the_null_device) {
  install_converter(work_);
  const auto finished = run(launcher_, {key, "file=a.webm", "modo=1"}, true);
  EXPECT_EQ(finished.out, report("a.webm", "a.mp4")) << "status " << finished.status << ": " << finished.err;
  const auto starts = read_starts(record());
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].stdin_open, "1");
}

TEST_F(launcher_test, a_failed_converter_gets_no_report_line) {
  install_converter(work_);
  // The converter's 7 appears only in the error text; the launcher's own status for a failed
  // conversion is 3.
  testing::set_environment("FAKE_CONVERTER_STATUS", native("7"));
  auto finished = run({key, "file=a.webm", "modo=1"});
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.status, 3);
  EXPECT_NE(finished.err.find("exit status 7"), std::string::npos) << finished.err;
  // The first line break must be the last character. For empty text both sides would be npos and
  // compare equal, which the check above rules out.
  EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << "one line: " << finished.err;

  if constexpr (!windows) {
    // Cleared so that the second run fails by its signal alone.
    testing::clear_environment("FAKE_CONVERTER_STATUS");
    testing::set_environment("FAKE_CONVERTER_SIGNAL", native("9"));
    finished = run({key, "file=a.webm", "modo=1"});
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.status, 3);
    EXPECT_NE(finished.err.find("signal 9"), std::string::npos) << finished.err;
  }
  // The record gathers the starts of both runs, and the signal run takes place only outside
  // Windows.
  EXPECT_EQ(read_starts(record()).size(), windows ? 1u : 2u);
}

TEST_F(launcher_test, a_missing_converter_gives_no_line_and_its_own_status) {
  const auto finished = run({key, "file=a.webm", "modo=1"});
  EXPECT_EQ(finished.out, "");
  // Status 2 tells a converter that could not be found from one that ran and failed, which gives
  // 3.
  EXPECT_EQ(finished.status, 2);
  EXPECT_NE(finished.err.find("hb.exe"), std::string::npos) << finished.err;
  EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1) << "one line: " << finished.err;
}

TEST_F(launcher_test, an_installed_tree_takes_its_own_converter_over_the_working_directory) {
  const auto tree = root_ / native("installed tree ñ");
  // With libexec/quorvel next to its bin folder the launcher counts as installed. The copy under
  // dev has no such neighbour and falls back to the working directory.
  const auto launcher = tree / "bin" / launcher_.filename();
  fs::create_directories(launcher.parent_path());
  fs::copy_file(launcher_, launcher);
  install_converter(tree / "libexec" / "quorvel");
  install_converter(work_);  // a decoy

  const auto finished = run(launcher, {key, "file=a~~~b.webm", "modo=1"});

  EXPECT_EQ(finished.out, report("a b.webm", "a b.mp4")) << "status " << finished.status << ": " << finished.err;
  const auto starts = read_starts(record());
  ASSERT_EQ(starts.size(), 1u);
  // The recorded path shows which of the two copies ran, as their answers would look the same.
  EXPECT_EQ(starts[0].self, utf8((tree / "libexec" / "quorvel" / "hb.exe").native()));
}

TEST_F(launcher_test, a_host_that_ends_the_launcher_ends_the_converter_too) {
  install_converter(work_);
  // Far longer than the wait for it to start.
  const auto converter_sleep = std::chrono::duration_cast<std::chrono::seconds>(testing::patience(60s));
  testing::set_environment("FAKE_CONVERTER_SLEEP", native(std::to_string(converter_sleep.count())));
  // Taken before the launch, so the converter's sleep cannot have begun any earlier.
  const auto started = std::chrono::steady_clock::now();
  testing::started_process launcher(launcher_, {native(key), native("file=a.webm"), native("modo=1")},
                                    {work_, root_ / "capture"});
  std::vector<converter_start> starts;
  // The record is read while it is being written, so a start may show up before its process id
  // does.
  ASSERT_TRUE(testing::eventually("the launcher to start its converter", 10s, [&] {
    starts = read_starts(record());
    return !starts.empty() && starts[0].pid != 0;
  }));
  ASSERT_EQ(starts.size(), 1u);

  launcher.stop();  // a host's timeout

  // Long before the converter would have ended by itself: it began its sleep
  // after the launcher started.
  const auto halfway = started + converter_sleep / 2;
  // With a sleep of 60 s, halfway is 30 s after the start; if 4 s have passed, 26 s are left to
  // wait. On a slow machine this can be negative, hence the floor of zero below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(halfway - std::chrono::steady_clock::now());
  EXPECT_TRUE(testing::process_gone(starts[0].pid, std::max(left, 0ms)))
      << "the converter still ran halfway through its own sleep of " << converter_sleep.count() << " s";
  const auto finished = launcher.wait();
  EXPECT_EQ(finished.out, "") << "no answer for a request the host gave up";
  if constexpr (!windows) {
    EXPECT_TRUE(finished.signaled) << "ends the way the host asked";
  }
}

TEST(launcher_binary, holds_only_a_digest_of_the_token) {
  const std::string program = testing::read_file(built(QUORVEL_LAUNCHER_FILE));
  // An unreadable program would give empty text, in which the search below finds nothing and
  // passes.
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.find(testing::access_token), std::string::npos);
}

TEST_F(launcher_test, redirected_output_carries_the_systems_text) {
  // Where a run names the code page it expects, it must be the one in force,
  // so a locale that did not take cannot pass for the default.
  if (const char* expected = std::getenv("QUORVEL_EXPECTED_CODE_PAGE")) {
    ASSERT_EQ(testing::ansi_code_page(), static_cast<unsigned>(std::stoul(expected)));
  }
  // Mixes Latin, Greek and Chinese letters, which few code pages hold together. report() puts the
  // expected line through the same conversion, so the test holds for whichever one is in force.
  const std::string input = "C:\\niño\\Ω 中文.webm";
  const std::string output = "C:\\niño\\Ω 中文.mp4";
  const auto finished = run({key, "file=" + input, "modo=0"});
  EXPECT_EQ(finished.out, report(input, output)) << "status " << finished.status << ": " << finished.err;
}

}  // namespace
}  // namespace quorvel
