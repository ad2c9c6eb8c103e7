#pragma once

#include <chrono>

namespace quorvel::converter {

// One line on a terminal, rewritten in place: percent when the length is
// known, else the time done; and the speed against real time.
class progress_meter {
 public:
  explicit progress_meter(bool shown);
  void start(double total_seconds);
  void update(double done_seconds);
  void finish();

 private:
  bool shown_;
  double total_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point last_shown_{};
  bool drawn_ = false;
};

}  // namespace quorvel::converter
