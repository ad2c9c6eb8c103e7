#pragma once

#include <optional>

#include "converter_platform.hpp"
#include "native_text.hpp"

namespace quorvel::converter {

// The output is written to a new file beside the target and moved onto it
// only when complete; until then, whatever stood at the target is untouched
// and the partial file goes away with this object.
class staged_output {
 public:
  explicit staged_output(native_string target);
  ~staged_output();
  staged_output(const staged_output&) = delete;
  staged_output& operator=(const staged_output&) = delete;

  const native_string& temporary_path() const { return temporary_; }
  void commit();

 private:
  native_string target_;
  native_string temporary_;
  std::optional<partial_file_claim> claim_;
  bool committed_ = false;
};

}  // namespace quorvel::converter
