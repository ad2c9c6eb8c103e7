// The launcher in mode 1 with the real converter, as a host runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "media_probe.hpp"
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

// Runs the launcher as a child process with the arguments a host gives it, then checks the exit
// status, the text on standard output and the MP4 beside the input. place_input() puts a video
// into a scratch folder, request() builds the arguments, and converts_with() runs one conversion
// and checks its result. The tests vary the launcher's place, the working directory and the
// input's folder; the last two watch the output name during a conversion and stop the launcher
// midway.
fs::path built(const char* file_name) { return fs::path(*executable_path()).parent_path() / file_name; }

// The path as the host passes it: every space written as ~~~.
std::string host_form(const fs::path& path) {
  std::string text = utf8(path.native());
  // "clase uno.webm" becomes "clase~~~uno.webm". The search resumes at the tildes just written,
  // which hold no space, so the loop ends.
  for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at)) text.replace(at, 1, "~~~");
  return text;
}

// Compared as a whole with the launcher's output, so the mix of <br> and <Br> counts. The paths
// appear with their real spaces, not in the host's form.
std::string report(const fs::path& input, const fs::path& output) {
  return testing::as_redirected_line(":::SU ARCHIVO:<br><br>" + utf8(input.native()) +
                                     "<Br><Br>YA FUE CONVERTIDO EN:<br><br>" + utf8(output.native()));
}

std::vector<fs::path> partial_files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Only the last extension counts, and subfolders are not searched.
    if (entry.path().extension() == ".part") found.push_back(entry.path());
  }
  return found;
}

class launcher_with_converter : public ::testing::Test {
 protected:
  // Each folder level made on its own, in the form that takes any length.
  fs::path place_input(const fs::path& folder, const char* media = "vp9_opus.webm") {
    fs::path made;
    for (const auto& part : folder) {
      made /= part;
      // The first parts are the root, such as a drive and its separator, which cannot be created
      // and have no relative path. A folder that already exists is no error for create_directory,
      // so the scratch folder's own levels pass.
      if (made.has_relative_path()) fs::create_directory(fs::path(long_path_form(made.native())));
    }
    const fs::path input = folder / native("clase uno.webm");
    fs::copy_file(fs::path(QUORVEL_TEST_MEDIA) / media, fs::path(long_path_form(input.native())));
    return input;
  }

  std::vector<native_string> request(const fs::path& input) const {
    return {native(std::string("clave=") + testing::access_token), native("file=" + host_form(input)),
            native("modo=1")};
  }

  void converts_with(const fs::path& launcher, const fs::path& working_directory, const fs::path& input) {
    // Works on a copy, so input keeps its .webm name for the request and the report.
    const fs::path output = fs::path(input).replace_extension(".mp4");
    const auto finished = testing::run_captured(launcher, request(input), {working_directory, root_ / "capture"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, report(input, output));
    const auto facts = testing::probe_media(output);
    // Must stop here if a stream is missing, since the next checks read both.
    ASSERT_TRUE(facts.video && facts.audio);
    EXPECT_EQ(facts.video->codec, "h264");
    EXPECT_EQ(facts.audio->codec, "aac");
    // Equal counts mean that no picture was lost or doubled on the way.
    EXPECT_EQ(facts.video->frame_times_ms.size(), testing::probe_media(input).video->frame_times_ms.size());
    EXPECT_TRUE(partial_files(input.parent_path()).empty());
  }

  fs::path packaged_launcher() const { return fs::path(native(QUORVEL_TEST_PACKAGE_TREE)) / "bin" / QUORVEL_LAUNCHER_FILE; }

  testing::test_folder scratch_{"quorvel host"};
  // Initialised from scratch_, so it has to stay declared after it.
  const fs::path& root_ = scratch_.path();
};

TEST_F(launcher_with_converter, a_development_run_converts_with_the_working_directorys_converter) {
  const fs::path dev = root_ / "dev run";
  fs::create_directories(dev);
  fs::copy_file(built(QUORVEL_LAUNCHER_FILE), dev / QUORVEL_LAUNCHER_FILE);
  // The converter is copied next to the launcher in the folder that also serves as working
  // directory; the video lies elsewhere.
  fs::copy_file(built("hb.exe"), dev / "hb.exe");
  converts_with(dev / QUORVEL_LAUNCHER_FILE, dev, place_input(root_ / "mis videos"));
}

TEST_F(launcher_with_converter, an_installed_tree_converts_from_any_working_directory) {
  // The working directory root_ holds no hb.exe, so the converter has to be found some other way.
  converts_with(fs::path(QUORVEL_TEST_INSTALL) / "bin" / QUORVEL_LAUNCHER_FILE, root_,
                place_input(root_ / "mis videos"));
}

TEST_F(launcher_with_converter, the_extracted_package_converts_and_leaves_a_decoy_alone) {
  const fs::path decoy_folder = root_ / "decoy";
  fs::create_directories(decoy_folder);
  {
    // The inner block closes the file before the launcher starts; a program still open for writing
    // may be refused on POSIX.
    std::ofstream decoy(decoy_folder / "hb.exe");
    // If run, the script leaves its mark beside itself, whatever the working directory is.
    decoy << "#!/bin/sh\necho ran > \"$(dirname \"$0\")/decoy ran\"\n";
  }
  // Without the execute permission the decoy could not run on POSIX, and its missing mark would
  // prove nothing.
  fs::permissions(decoy_folder / "hb.exe", fs::perms::owner_all);

  converts_with(packaged_launcher(), decoy_folder, place_input(root_ / "mis videos"));

  EXPECT_FALSE(fs::exists(decoy_folder / "decoy ran"));
}

TEST_F(launcher_with_converter, the_extracted_package_converts_in_a_folder_named_in_any_script) {
  converts_with(packaged_launcher(), root_, place_input(root_ / native("mis vídeos ñ Ω 中文 録画")));
}

TEST_F(launcher_with_converter, the_extracted_package_converts_past_the_old_path_length_limit) {
  fs::path folder = root_;
  for (int depth = 0; depth < 3; ++depth) folder /= native("grabaciones de la clase " + std::to_string(depth) +
                                                            " con un nombre largo de verdad ñ");
  const fs::path input = folder / native("clase uno.webm");
  // The scratch folder's own length differs between machines, so the test makes sure that the path
  // really passes 260 characters, the classic Windows limit. A shorter one would convert without
  // testing anything new.
  ASSERT_GT(input.native().size(), 260u);
  place_input(folder);
  converts_with(packaged_launcher(), root_, input);
}

TEST_F(launcher_with_converter, the_extracted_package_replaces_an_earlier_output_only_when_complete) {
  const fs::path input = place_input(root_ / "mis videos", "long.webm");
  const fs::path output = fs::path(input).replace_extension(".mp4");
  testing::write_file(output, "the earlier file");

  // The watcher looks at the size only: a reader that opened the file would
  // itself hold up the replacement on Windows.
  constexpr std::uintmax_t missing = std::uintmax_t(-1);
  std::atomic<bool> done{false};
  // Written by the watcher alone and read only after join(), so it needs no lock.
  std::vector<std::uintmax_t> sizes_seen;
  std::thread watcher([&] {
    while (!done) {
      std::error_code error;
      // The form with an error code does not throw when the name is absent; that moment is
      // recorded as missing and fails the check below.
      const std::uintmax_t size = fs::file_size(output, error);
      sizes_seen.push_back(error ? missing : size);
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto finished = testing::run_captured(packaged_launcher(), request(input), {root_, root_ / "capture"});
  // Has to come before join(), or the watcher would loop forever.
  done = true;
  watcher.join();

  EXPECT_EQ(finished.status, 0) << finished.err;
  // The name always showed the earlier file or the finished MP4, never a
  // growing one or nothing.
  const std::uintmax_t final_size = fs::file_size(output);
  // If both files had the same size, 16 bytes, the samples could not tell them apart.
  ASSERT_NE(final_size, std::string("the earlier file").size());
  for (const auto size : sizes_seen) {
    EXPECT_TRUE(size == std::string("the earlier file").size() || size == final_size) << size;
  }
  EXPECT_TRUE(testing::probe_media(output).video);
}

TEST_F(launcher_with_converter, the_extracted_package_ended_by_its_host_leaves_no_partial_file_in_view) {
  const fs::path input = place_input(root_ / "mis videos", "long.webm");
  const fs::path output = fs::path(input).replace_extension(".mp4");
  testing::started_process launcher(packaged_launcher(), request(input), {root_, root_ / "capture"});
  // Stopping earlier could end the launcher before the converter has written anything, and the
  // checks below would pass for nothing.
  ASSERT_TRUE(testing::eventually("the conversion to start its partial file", 15s,
                                  [&] { return !partial_files(input.parent_path()).empty(); }));

  launcher.stop();  // a host's timeout
  const auto finished = launcher.wait();

  // The report belongs to a finished conversion, so a stopped one prints none of it.
  EXPECT_EQ(finished.out, "");
  if (testing::an_ended_launcher_lets_its_converter_clean_up()) {
    // The launcher waited for its converter, which removed its partial file.
    EXPECT_EQ(partial_files(input.parent_path()), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(output));
    return;
  }
  // The converter goes with the launcher: its partial file stops growing,
  // and stays hidden until the next conversion to that output.
  const auto sizes = [&] {
    std::vector<std::uintmax_t> found;
    std::error_code error;
    // A file may vanish between the listing and this call; the error code keeps that from
    // throwing.
    for (const auto& partial : partial_files(input.parent_path())) found.push_back(fs::file_size(partial, error));
    return found;
  };
  // Each try takes two samples a second apart, and equal lists mean that nothing grew, appeared or
  // went away in between.
  EXPECT_TRUE(testing::eventually("the partial file to stop growing for a second", 5s, [&] {
    const auto before = sizes();
    std::this_thread::sleep_for(1s);
    return sizes() == before;
  })) << "the converter still runs";
  for (const auto& partial : partial_files(input.parent_path())) {
    EXPECT_TRUE(testing::hidden_from_view(partial)) << utf8(partial.native());
  }
  // On this path too, the final name must not appear for a conversion that was cut short.
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace quorvel
