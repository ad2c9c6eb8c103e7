// The launcher started the way POSIX hosts start it: with signals ignored,
// as daemons and nohup do.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "patience.hpp"
#include "system_paths.hpp"
#include "test_folder.hpp"
#include "test_token.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Starts the launcher with chosen signals ignored and checks that it still answers as usual. The
// fixture copies a fake converter into a fresh folder as hb.exe and steers it through environment
// variables, which have to be set before start(). The fake leaves its process id in a record file
// there, which is how a test finds the converter to signal it.
fs::path built(const char* file_name) { return fs::path(*executable_path()).parent_path() / file_name; }

class launcher_signals : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(built(QUORVEL_FAKE_CONVERTER_FILE), folder_ / "hb.exe");
    testing::set_environment("FAKE_CONVERTER_RECORD", (folder_ / "record").native());
    // These live in the test process itself, so a sleep set by one test would otherwise reach the
    // next.
    testing::clear_environment("FAKE_CONVERTER_PEEK");
    testing::clear_environment("FAKE_CONVERTER_STATUS");
    testing::clear_environment("FAKE_CONVERTER_SIGNAL");
    testing::clear_environment("FAKE_CONVERTER_SLEEP");
  }

  testing::started_process start(std::vector<int> ignored) {
    return {built(QUORVEL_LAUNCHER_FILE),
            {std::string("clave=") + testing::access_token, "file=a.webm", "modo=1"},
            {folder_, scratch_.capture(), false, std::move(ignored)}};
  }

  // The converter's process id once it has started, else 0.
  long converter_id() const {
    // Before the record exists the loop ends at once and gives 0, so polling may begin early.
    std::ifstream record(folder_ / "record");
    for (std::string line; std::getline(record, line);) {
      if (line.rfind("pid=", 0) == 0) return std::stol(line.substr(4));
    }
    return 0;
  }

  testing::test_folder scratch_{"quorvel launcher signals"};
  // Refers into scratch_, which therefore has to be declared first.
  const fs::path& folder_ = scratch_.path();
  const std::string answer = ":::SU ARCHIVO:<br><br>a.webm<Br><Br>YA FUE CONVERTIDO EN:<br><br>a.mp4\n";
};

// With SIGCHLD ignored, POSIX discards a child's exit status and waiting for it fails, so the
// launcher cannot simply inherit that setting.
TEST_F(launcher_signals, a_host_that_ignores_sigchld_gets_its_answer) {
  const auto finished = start({SIGCHLD}).wait();
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.out, answer);
}

TEST_F(launcher_signals, a_hang_up_under_nohup_ends_neither_program) {
  testing::set_environment("FAKE_CONVERTER_SLEEP", "2");
  auto launcher = start({SIGHUP});
  long converter = 0;
  // Stops the test while the id is still 0, since kill() with 0 would signal the test's own
  // process group.
  ASSERT_TRUE(testing::eventually("the launcher to start its converter", std::chrono::seconds(10),
                                  [&] { return (converter = converter_id()) != 0; }));

  // A closed terminal hangs up on both.
  kill(static_cast<pid_t>(launcher.id()), SIGHUP);
  kill(static_cast<pid_t>(converter), SIGHUP);

  const auto finished = launcher.wait();
  EXPECT_FALSE(finished.signaled) << "ended by signal " << finished.status;
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.out, answer);
}

}  // namespace
}  // namespace quorvel
