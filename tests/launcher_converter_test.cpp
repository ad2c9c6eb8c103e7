// The launcher in mode 1 with the real converter, as a host runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "media_probe.hpp"
#include "system_paths.hpp"
#include "test_folder.hpp"
#include "test_text.hpp"
#include "test_token.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

fs::path built(const char* file_name) { return fs::path(*executable_path()).parent_path() / file_name; }

std::string host_form(const fs::path& path) {
  std::string text = path.string();
  for (std::size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at)) text.replace(at, 1, "~~~");
  return text;
}

class launcher_with_converter : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "mis videos");
    input_ = root_ / "mis videos" / "clase uno.webm";
    fs::copy_file(fs::path(QUORVEL_TEST_MEDIA) / "vp9_opus.webm", input_);
  }

  void converts_with(const fs::path& launcher, const fs::path& working_directory) {
    const auto finished = testing::run_captured(
        launcher,
        {std::string("clave=") + testing::access_token, "file=" + host_form(input_), "modo=1"},
        {working_directory, root_ / "capture"});
    const fs::path output = root_ / "mis videos" / "clase uno.mp4";
    EXPECT_EQ(finished.status, 0) << finished.err;
    EXPECT_EQ(finished.out, ":::SU ARCHIVO:<br><br>" + input_.string() + "<Br><Br>YA FUE CONVERTIDO EN:<br><br>" +
                                output.string() + "\n");
    const auto facts = testing::probe_media(output);
    ASSERT_TRUE(facts.video && facts.audio);
    EXPECT_EQ(facts.video->codec, "h264");
    EXPECT_EQ(facts.audio->codec, "aac");
    EXPECT_EQ(facts.video->frame_times_ms.size(), testing::probe_media(input_).video->frame_times_ms.size());
  }

  testing::test_folder scratch_{"quorvel host"};
  const fs::path& root_ = scratch_.path();
  fs::path input_;
};

TEST_F(launcher_with_converter, a_development_run_converts_with_the_working_directorys_converter) {
  const fs::path dev = root_ / "dev run";
  fs::create_directories(dev);
  fs::copy_file(built("dll_quorvel"), dev / "dll_quorvel");
  fs::copy_file(built("hb.exe"), dev / "hb.exe");
  converts_with(dev / "dll_quorvel", dev);
}

TEST_F(launcher_with_converter, an_installed_tree_converts_from_any_working_directory) {
  converts_with(fs::path(QUORVEL_TEST_INSTALL) / "bin" / "dll_quorvel", root_);
}

TEST_F(launcher_with_converter, the_extracted_package_converts_and_leaves_a_decoy_alone) {
  const fs::path decoy_folder = root_ / "decoy";
  fs::create_directories(decoy_folder);
  {
    std::ofstream decoy(decoy_folder / "hb.exe");
    decoy << "#!/bin/sh\necho ran > \"$(dirname \"$0\")/decoy ran\"\n";
  }
  fs::permissions(decoy_folder / "hb.exe", fs::perms::owner_all);

  converts_with(fs::path(QUORVEL_TEST_PACKAGE_TREE) / "bin" / "dll_quorvel", decoy_folder);

  EXPECT_FALSE(fs::exists(decoy_folder / "decoy ran"));
}

}  // namespace
}  // namespace quorvel
