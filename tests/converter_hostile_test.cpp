// Hostile inputs and faults: each ends in a playable MP4 or one clear line,
// in bounded time, with the input unchanged and nothing left behind.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "process_checks.hpp"
#include "media_probe.hpp"
#include "patience.hpp"
#include "system_paths.hpp"
#include "test_files.hpp"
#include "test_folder.hpp"
#include "test_text.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

const fs::path media = QUORVEL_TEST_MEDIA;
const fs::path converter = fs::path(*executable_path()).parent_path() / "hb.exe";

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string flip_bits(std::string bytes, std::size_t from, std::size_t to, int flips, unsigned seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < flips; ++i) {
    const std::size_t at = from + random() % (std::min(to, bytes.size()) - from);
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
  }
  return bytes;
}

// Rewrites the first Matroska element with this ID (and a one-byte size of
// `width` bytes) to hold `value`, keeping the file's layout.
std::string patch_element(std::string bytes, const std::string& id, const std::string& value) {
  const auto at = bytes.find(id);
  if (at == std::string::npos) return bytes;
  const std::size_t size = static_cast<unsigned char>(bytes[at + id.size()]) & 0x7f;
  bytes.replace(at + id.size() + 1, size, value.substr(0, size));
  return bytes;
}

// What each file must end in. Cut and damaged copies of an encoded clip are
// left at "either": their bytes follow the encoder's version, and they are
// there for breadth, each a crash or a hang waiting to happen.
enum class outcome { mp4, refused, either };

struct hostile_file {
  std::string name;
  std::string bytes;
  outcome expected = outcome::either;
  std::string reason = {};  // refused: what the line says after the file's name
  int width = 0;            // mp4: the picture's width, when the row is about it
};

std::vector<hostile_file> hostile_files() {
  const std::string clip = read_file(media / "vp9_opus.webm");
  const std::string unreadable = "is not a video file this program can read";
  const std::string no_picture = "its video track holds no picture that can be decoded";
  std::vector<hostile_file> files = {
      {"zero bytes", "", outcome::refused, unreadable},
      {"random bytes", random_bytes(20000, 1), outcome::refused, unreadable},
      // libavformat knows both by their content: one picture, and a song.
      {"a PNG named .webm", read_file(media / "hostile_png.webm"), outcome::mp4},
      {"an MP3 named .webm", read_file(media / "hostile_mp3.webm"), outcome::mp4},
      {"a track with no frames", read_file(media / "hostile_no_frames.webm"), outcome::refused, no_picture},
      {"picture times that go backwards", read_file(media / "hostile_backwards.webm"), outcome::mp4},
      // The pictures themselves are 160 pixels wide: they decide.
      {"a header claiming a 65535-pixel width", read_file(media / "hostile_wide.webm"), outcome::mp4, "", 160},
      // A Duration (44 89, a double) of about 1e300.
      {"an enormous duration", patch_element(clip, "\x44\x89", "\x7E\x37\xE4\x3C\x88\x00\x75\x9C"), outcome::mp4},
  };
  for (const double fraction : {0.001, 0.01, 0.03, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99}) {
    files.push_back({"cut at " + std::to_string(fraction), clip.substr(0, static_cast<std::size_t>(clip.size() * fraction))});
  }
  for (unsigned seed = 1; seed <= 6; ++seed) {
    files.push_back({"header bits flipped, seed " + std::to_string(seed), flip_bits(clip, 0, 400, 3, seed)});
    files.push_back({"frame bits flipped, seed " + std::to_string(seed), flip_bits(clip, 1000, clip.size(), 40, seed)});
  }
  return files;
}

class converter_faults : public ::testing::Test {
 protected:

  testing::finished_process convert(const fs::path& input, const fs::path& output,
                                    std::vector<std::string> extra = {}) {
    std::vector<native_string> arguments = {"-i", input.native(), "-o", output.native()};
    for (auto& argument : extra) arguments.push_back(argument);
    return testing::run_captured(converter, arguments, {folder_, scratch_.capture()});
  }

  std::vector<fs::path> listing() const { return testing::listing(folder_); }

  testing::test_folder scratch_{"quorvel hostile"};
  const fs::path& folder_ = scratch_.path();
};

TEST_F(converter_faults, hostile_files_end_in_an_mp4_or_one_clear_line) {
  // Each ends soon: none makes the converter hang.
  const auto limit = testing::patience(std::chrono::seconds(60));
  for (const auto& file : hostile_files()) {
    const fs::path input = folder_ / "input.webm";
    const fs::path output = folder_ / "output.mp4";
    write_file(input, file.bytes);
    const auto started = std::chrono::steady_clock::now();

    const auto finished = convert(input, output);

    EXPECT_LT(std::chrono::steady_clock::now() - started, limit)
        << file.name << ": took longer than " << limit.count() / 1000 << " s";
    ASSERT_FALSE(finished.signaled) << file.name << ": " << testing::how_it_ended(finished);
    EXPECT_EQ(read_file(input), file.bytes) << file.name << ": the input changed";
    if (file.expected != outcome::either) {
      EXPECT_TRUE(testing::exited_with(finished, file.expected == outcome::mp4 ? 0 : 1)) << file.name;
    }
    if (finished.status == 0) {
      const auto facts = testing::probe_media(output);
      EXPECT_TRUE(facts.video || facts.audio) << file.name;
      EXPECT_TRUE(testing::index_before_media(output)) << file.name;
      if (file.width != 0) {
        ASSERT_TRUE(facts.video) << file.name;
        EXPECT_EQ(facts.video->width, file.width) << file.name;
      }
    } else {
      EXPECT_TRUE(testing::exited_with(finished, 1)) << file.name;
      EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << file.name << ": " << finished.err;
      if (file.expected == outcome::refused) {
        EXPECT_EQ(finished.err, "hb.exe: " + input.string() + ": " + file.reason + "\n") << file.name;
      }
      EXPECT_EQ(listing(), std::vector<fs::path>{"input.webm"}) << file.name << ": a file was left behind";
    }
    fs::remove(output);
  }
}

// A fixture that does not hold its fault tests nothing.
TEST(hostile_fixtures, hold_what_their_rows_say) {
  const auto backwards = testing::probe_media(media / "hostile_backwards.webm");
  ASSERT_TRUE(backwards.video);
  const auto& times = backwards.video->frame_times_ms;
  EXPECT_FALSE(std::is_sorted(times.begin(), times.end())) << "the picture times never go back";
  // PixelWidth (B0), an eight-byte size, then 65535 in eight bytes.
  const std::string wide_width("\xB0\x01\0\0\0\0\0\0\x08\0\0\0\0\0\0\xFF\xFF", 17);
  EXPECT_NE(read_file(media / "hostile_wide.webm").find(wide_width), std::string::npos);
}

TEST_F(converter_faults, an_input_that_cannot_be_read_is_a_clear_error) {
  fs::create_directories(folder_ / "a folder.webm");
  const auto finished = convert(folder_ / "a folder.webm", folder_ / "out.mp4");
  EXPECT_TRUE(testing::exited_with(finished, 1));
  EXPECT_NE(finished.err.find("a folder.webm"), std::string::npos) << finished.err;
  EXPECT_FALSE(fs::exists(folder_ / "out.mp4"));
}

// Runs the converter under a shell that first applies `limit`.
testing::finished_process convert_limited(const std::string& limit, const fs::path& input, const fs::path& output,
                                          const testing::test_folder& scratch) {
  return testing::run_captured(
      "/bin/sh",
      {"-c", limit + "; exec \"$0\" \"$@\"", converter.native(), "-i", input.native(), "-o", output.native()},
      {scratch.path(), scratch.capture()});
}

TEST_F(converter_faults, a_full_disk_fails_cleanly_and_keeps_the_old_output) {
  const fs::path output = folder_ / "out.mp4";
  write_file(output, "an earlier conversion");

  const auto finished = convert_limited("ulimit -f 100", media / "long.webm", output, scratch_);

  EXPECT_TRUE(testing::exited_with(finished, 1));
  EXPECT_NE(finished.err.find("out.mp4"), std::string::npos) << finished.err;
  EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
  EXPECT_EQ(read_file(output), "an earlier conversion");
  EXPECT_EQ(listing(), std::vector<fs::path>{"out.mp4"});
}

// A file system mounted for one test, unmounted whatever the test's outcome.
class mounted_tmpfs {
 public:
  mounted_tmpfs(const fs::path& where, const char* size) : where_(where) {
    fs::create_directories(where_);
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, size) == 0;
  }
  ~mounted_tmpfs() {
    if (mounted_) umount(where_.c_str());
  }
  mounted_tmpfs(const mounted_tmpfs&) = delete;
  mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(converter_faults, a_small_file_system_fills_up_cleanly) {
  const fs::path small = folder_ / "small";
  const mounted_tmpfs file_system(small, "size=256k");
  if (!file_system.mounted()) GTEST_SKIP() << "this machine does not allow mounting a tmpfs";
  write_file(small / "out.mp4", "an earlier conversion");
  const auto finished = convert(media / "long.webm", small / "out.mp4");
  EXPECT_TRUE(testing::exited_with(finished, 1));
  EXPECT_NE(finished.err.find("out.mp4"), std::string::npos) << finished.err;
  EXPECT_EQ(read_file(small / "out.mp4"), "an earlier conversion");
  EXPECT_EQ(testing::listing(small), std::vector<fs::path>{"out.mp4"});
}

TEST_F(converter_faults, a_kill_never_touches_the_old_output) {
  const fs::path output = folder_ / "out.mp4";
  write_file(output, "an earlier conversion");
  testing::started_process running(converter,
                                   {"-i", (media / "long.webm").native(), "-o", output.native(), "--preset", "veryslow"},
                                   {folder_, scratch_.capture()});
  ASSERT_TRUE(testing::eventually("the conversion to start its partial file", std::chrono::seconds(30),
                                  [&] { return listing().size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  running.kill_now();
  const auto finished = running.wait();
  EXPECT_TRUE(finished.signaled) << testing::how_it_ended(finished);
  // SIGKILL leaves no chance to clean up: the partial file may stay, but the
  // output path holds exactly what it held before.
  EXPECT_EQ(read_file(output), "an earlier conversion");

  // The next conversion into the folder removes what the killed one left.
  const auto next = convert(media / "vp9_opus.webm", output);
  EXPECT_TRUE(testing::exited_with(next, 0));
  EXPECT_EQ(listing(), std::vector<fs::path>{"out.mp4"});
}

}  // namespace
}  // namespace quorvel
