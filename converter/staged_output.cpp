#include "staged_output.hpp"

#include "converter_platform.hpp"

namespace quorvel::converter {

staged_output::staged_output(native_string target)
    : target_(std::move(target)), temporary_(create_file_beside(target_)) {}

staged_output::~staged_output() {
  if (committed_) return;
  remove_file(temporary_);  // nothing better to do when it stays, while failing already
}

void staged_output::commit() {
  flush_to_disk(temporary_);
  replace_file(temporary_, target_);
  committed_ = true;
}

}  // namespace quorvel::converter
