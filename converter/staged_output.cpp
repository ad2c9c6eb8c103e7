#include "staged_output.hpp"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "converter_platform.hpp"

namespace quorvel::converter {
namespace {

// A partial file of an output named NAME is ".NAME.XXXXXXXX.part": hidden
// on POSIX by its dot, and unique by eight random hexadecimal digits.
constexpr std::size_t partial_digits = 8;

native_string partial_file_name(const native_string& output_name, unsigned number) {
  char digits[partial_digits + 1];
  std::snprintf(digits, sizeof digits, "%08x", number);
  return native_from_ascii(".") + output_name + native_from_ascii(".") + native_from_ascii(digits) +
         native_from_ascii(".part");
}

bool partial_file_of(const native_string& name, const native_string& output_name) {
  const native_string prefix = native_from_ascii(".") + output_name + native_from_ascii(".");
  const native_string suffix = native_from_ascii(".part");
  if (name.size() != prefix.size() + partial_digits + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < prefix.size() + partial_digits; ++i) {
    const auto c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

native_string create_partial_file(const std::filesystem::path& target) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = target.parent_path() / partial_file_name(target.filename().native(), random());
    if (create_hidden_file(candidate.native())) return candidate.native();
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "cannot create a file in the output folder");
}

// Runs killed outright (SIGKILL, power loss, a Windows job ending them)
// leave their partial files behind; the next run into the folder removes
// those of the same output, never one a live run writes.
void remove_abandoned_partial_files(const std::filesystem::path& target) {
  const native_string output_name = target.filename().native();
  std::error_code error;  // an unreadable folder: creating the file reports what matters
  for (std::filesystem::directory_iterator entry(target.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    if (partial_file_of(entry->path().filename().native(), output_name)) remove_if_abandoned(entry->path().native());
  }
}

}  // namespace

staged_output::staged_output(native_string target) : target_(std::move(target)) {
  remove_abandoned_partial_files(std::filesystem::path(target_));
  // Another run may remove the new file as abandoned before it is claimed:
  // then make another.
  for (int attempt = 0;; ++attempt) {
    temporary_ = create_partial_file(std::filesystem::path(target_));
    claim_ = claim_partial_file(temporary_);
    if (claim_) return;
    remove_if_abandoned(temporary_);
    if (attempt == 100) {
      throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy),
                              "cannot keep a new file in the output folder");
    }
  }
}

staged_output::~staged_output() {
  if (committed_) return;
  claim_->let_go_before_move_or_removal();
  remove_file(temporary_);  // nothing better to do when it stays, while failing already
}

void staged_output::commit() {
  flush_to_disk(temporary_);
  claim_->let_go_before_move_or_removal();
  replace_file(temporary_, target_);
  committed_ = true;
}

}  // namespace quorvel::converter
