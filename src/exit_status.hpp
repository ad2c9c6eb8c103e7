#pragma once

namespace quorvel {

// The host reads the outcome from the answer line; these tell it only that
// no answer came, and why.
enum exit_status : int {
  answered = 0,
  converter_not_started = 2,
  converter_failed = 3,
  answer_not_written = 4,
};

}  // namespace quorvel
