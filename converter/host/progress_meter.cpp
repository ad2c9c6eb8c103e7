/*
 * Draws conversion progress on standard error, overwriting one line. start must come before
 * update, because it sets the total and the moment from which speed is measured.
 */
#include "progress_meter.hpp"

#include <cstdio>

namespace quorvel::converter {

progress_meter::progress_meter(bool shown) : shown_(shown) {}

void progress_meter::start(double total_seconds) {
  total_ = total_seconds;
  started_ = std::chrono::steady_clock::now();
}

void progress_meter::update(double done_seconds) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraws at most four times a second, though the first update is drawn at once.
  if (drawn_ && now - last_shown_ < std::chrono::milliseconds(250)) return;
  last_shown_ = now;
  drawn_ = true;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // 30 seconds of media done in 10 seconds gives 3.0x.
  const double speed = elapsed > 0 ? done_seconds / elapsed : 0;
  const int seconds = static_cast<int>(done_seconds);
  if (total_ > 0) {
    const double percent = done_seconds >= total_ ? 100.0 : 100.0 * done_seconds / total_;
    std::fprintf(stderr, "\r%5.1f%%  %02d:%02d:%02d  %.1fx ", percent, seconds / 3600, seconds / 60 % 60,
                 seconds % 60, speed);
  } else {
    // 3725 seconds prints as 01:02:05.
    std::fprintf(stderr, "\r%02d:%02d:%02d  %.1fx ", seconds / 3600, seconds / 60 % 60, seconds % 60, speed);
  }
  std::fflush(stderr);
}

void progress_meter::finish() {
  if (shown_ && drawn_) std::fputs("\r\033[K", stderr);
}

}  // namespace quorvel::converter
