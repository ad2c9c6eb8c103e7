#include "staged_output.hpp"

#include <filesystem>
#include <system_error>

#include "converter_platform.hpp"

namespace quorvel::converter {

staged_output::staged_output(native_string target)
    : target_(std::move(target)), temporary_(create_file_beside(target_)) {}

staged_output::~staged_output() {
  if (committed_) return;
  std::error_code ignored;  // nothing better to do with it while failing already
  std::filesystem::remove(temporary_, ignored);
}

void staged_output::commit() {
  flush_to_disk(temporary_);
  replace_file(temporary_, target_);
  committed_ = true;
}

}  // namespace quorvel::converter
