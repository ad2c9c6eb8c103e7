#pragma once

#include <optional>

#include "native_text.hpp"
#include "partial_file.hpp"

namespace quorvel::converter {

// The output is written to a new partial file beside the target and moved
// onto it only when complete; until then, whatever stood at the target is
// untouched and the partial file goes away with this object.
class staged_output {
 public:
  explicit staged_output(native_string target);

  const native_string& temporary_path() const { return file_->path(); }
  partial_file& file() { return *file_; }
  void commit();

 private:
  native_string target_;
  std::optional<partial_file> file_;
};

}  // namespace quorvel::converter
