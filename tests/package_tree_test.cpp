// The launcher as the Windows package lays it out, run from a copy of the
// extracted archive with a stand-in converter in libexec\quorvel, which
// records how it was started, and a decoy in the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "system_paths.hpp"
#include "test_files.hpp"
#include "test_folder.hpp"
#include "test_text.hpp"
#include "test_token.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(package_tree, its_launcher_runs_the_companion_converter) {
  const testing::test_folder scratch("quorvel package decoy");
  // CTest starts us inside the extracted tree; the copy keeps its real converter.
  const fs::path tree = scratch.path() / "tree";
  fs::copy(fs::current_path(), tree, fs::copy_options::recursive);
  const fs::path stand_in = fs::path(*executable_path()).parent_path() / QUORVEL_FAKE_CONVERTER_FILE;
  ASSERT_TRUE(fs::exists(tree / "bin" / QUORVEL_LAUNCHER_FILE));
  fs::copy_file(stand_in, tree / "libexec" / "quorvel" / "hb.exe", fs::copy_options::overwrite_existing);

  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(stand_in, elsewhere / "hb.exe");
  const fs::path record = elsewhere / "record";
  testing::set_environment("FAKE_CONVERTER_RECORD", record.native());

  const auto finished = testing::run_captured(
      tree / "bin" / QUORVEL_LAUNCHER_FILE,
      {testing::native(std::string("clave=") + testing::access_token), testing::native("file=C:\\v\\a~~~b.webm"),
       testing::native("modo=1")},
      {elsewhere, elsewhere / "capture"});

  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(finished.out, ":::SU ARCHIVO:<br><br>C:\\v\\a b.webm<Br><Br>YA FUE CONVERTIDO EN:<br><br>C:\\v\\a b.mp4\r\n");
  const std::string starts = testing::read_file(record);
  EXPECT_EQ(starts.find("start"), starts.rfind("start")) << "exactly one converter ran";
  EXPECT_NE(starts.find("stdout_null=1"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
