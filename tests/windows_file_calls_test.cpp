// The converter's own file calls on Windows: hidden partial files, retries
// while another program holds a file, and paths past MAX_PATH.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "staged_output.hpp"
#include "system_paths.hpp"
#include "test_folder.hpp"
#include "unique_handle.hpp"

namespace quorvel::converter {
namespace {

using namespace std::chrono_literals;

unique_handle open_file(const native_string& path, DWORD access, DWORD disposition, DWORD share = 0) {
  return unique_handle(CreateFileW(long_path_form(path).c_str(), access, share, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

// OPEN_ALWAYS, then cut: CREATE_ALWAYS refuses a hidden file.
void write(const native_string& path, const std::string& content) {
  const auto file = open_file(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(file) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  ASSERT_TRUE(SetEndOfFile(file.get()));
}

std::string read(const native_string& path) {
  const auto file = open_file(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!file) return "(cannot open: " + std::to_string(GetLastError()) + ")";
  std::string content(4096, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr)) return "(read failed)";
  content.resize(got);
  return content;
}

// Through the partial file's own handle: it shares writing with nobody.
void put(partial_file& file, const std::string& content) {
  std::error_code error;
  EXPECT_EQ(file.write_at(0, std::as_bytes(std::span(content)), error), content.size());
  EXPECT_FALSE(error) << error.message();
}

DWORD attributes(const native_string& path) { return GetFileAttributesW(long_path_form(path).c_str()); }

// Holds a file open for a moment, as a virus scanner or a player does; by
// default without sharing its deletion or renaming.
class held_file {
 public:
  held_file(const native_string& path, std::chrono::milliseconds how_long,
            DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE)
      : handle_(open_file(path, GENERIC_READ, OPEN_EXISTING, share)),
        thread_([this, how_long] {
          std::this_thread::sleep_for(how_long);
          handle_.reset();
        }) {}
  ~held_file() { thread_.join(); }
  bool holds() const { return static_cast<bool>(handle_); }

 private:
  unique_handle handle_;
  std::thread thread_;
};

class windows_file_calls : public ::testing::Test {
 protected:
  testing::test_folder scratch_{"quorvel file calls"};
  native_string target_ = (scratch_.path() / L"clase final.mp4").native();
};

TEST_F(windows_file_calls, the_partial_file_is_hidden_and_the_finished_one_is_not) {
  staged_output output(target_);
  const DWORD partial = attributes(output.temporary_path());
  ASSERT_NE(partial, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(partial & FILE_ATTRIBUTE_HIDDEN);

  output.commit();

  const DWORD finished = attributes(target_);
  ASSERT_NE(finished, INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(finished & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(windows_file_calls, a_target_held_open_for_a_moment_is_replaced_once_it_is_let_go) {
  write(target_, "the previous file");
  staged_output output(target_);
  put(output.file(), "the new file");
  {
    held_file scanner(target_, 400ms);
    ASSERT_TRUE(scanner.holds());
    output.commit();
  }
  EXPECT_EQ(read(target_), "the new file");
}

TEST_F(windows_file_calls, a_partial_file_held_open_for_a_moment_is_still_removed) {
  native_string partial;
  // Outlives the staged output, so that it still holds the file when the
  // failed conversion removes it.
  std::optional<held_file> scanner;
  {
    staged_output output(target_);
    partial = output.temporary_path();
    put(output.file(), "half a fi");
    // A claimed file opens only for those who share its deletion.
    scanner.emplace(partial, 400ms, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(scanner->holds());
  }  // the conversion failed while the scanner reads: the partial file goes
  scanner.reset();
  EXPECT_EQ(attributes(partial), INVALID_FILE_ATTRIBUTES);
}

TEST_F(windows_file_calls, another_run_cannot_take_the_finished_file_while_its_move_waits) {
  write(target_, "the previous file");
  staged_output first(target_);
  put(first.file(), "the first run's file");
  held_file player(target_, 800ms);  // holding the old output
  ASSERT_TRUE(player.holds());
  std::thread moving([&] { EXPECT_NO_THROW(first.commit()); });
  std::this_thread::sleep_for(200ms);  // the move is retrying by now
  { const staged_output second(target_); }  // another run to the same output sweeps the folder
  moving.join();
  EXPECT_EQ(read(target_), "the first run's file");
}

TEST_F(windows_file_calls, an_output_past_max_path_is_written_and_replaced) {
  std::vector<native_string> folders{scratch_.path().native()};
  for (int depth = 0; depth < 6; ++depth) {
    folders.push_back(folders.back() + L"\\carpeta de grabaciones " + std::to_wstring(depth) +
                      L" \u00f1\u03a9\u4e2d\u6587 larga");
    ASSERT_TRUE(CreateDirectoryW(long_path_form(folders.back()).c_str(), nullptr)) << GetLastError();
  }
  const native_string target = folders.back() + L"\\clase.mp4";  // as a user writes it
  ASSERT_GT(target.size(), static_cast<std::size_t>(MAX_PATH));
  write(target, "the previous file");

  {
    staged_output output(target);
    put(output.file(), "the new file");
    output.commit();
  }

  EXPECT_EQ(read(target), "the new file");
  // The standard library's removal stops at MAX_PATH: clear the tree here.
  EXPECT_TRUE(DeleteFileW(long_path_form(target).c_str())) << GetLastError();
  for (auto folder = folders.rbegin(); folder + 1 != folders.rend(); ++folder) {
    EXPECT_TRUE(RemoveDirectoryW(long_path_form(*folder).c_str())) << GetLastError();
  }
}

}  // namespace
}  // namespace quorvel::converter
