#include "staged_output.hpp"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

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

// Runs killed outright (SIGKILL, power loss, a Windows job ending them)
// leave their partial files behind; the next run into the folder removes
// those of the same output, never one a live run writes.
void remove_abandoned_partial_files(const std::filesystem::path& target) {
  const native_string output_name = target.filename().native();
  // An output named without a folder lies in the current one.
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code error;  // an unreadable folder: creating the file reports what matters
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (partial_file_of(entry->path().filename().native(), output_name)) remove_if_abandoned(entry->path().native());
  }
}

}  // namespace

staged_output::staged_output(native_string target) : target_(std::move(target)) {
  const std::filesystem::path target_path(target_);
  remove_abandoned_partial_files(target_path);
  std::random_device random;
  // A name may be taken, or the new file removed by another run that took
  // it for abandoned before it was claimed: then make another.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = target_path.parent_path() / partial_file_name(target_path.filename().native(), random());
    if (auto created = partial_file::create(candidate.native())) {
      file_.emplace(std::move(*created));
      return;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "cannot create a file in the output folder");
}

void staged_output::commit() { file_->commit(target_); }

}  // namespace quorvel::converter
