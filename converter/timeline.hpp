#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::converter {

// The one clock every track of a conversion follows, in microseconds from
// the file's common start. Each packet's time is placed on it as it is read:
// where a track's clock breaks (goes back by more than a reordering could
// explain, or runs far ahead of everything read so far), the file is taken
// to go on right after what came before, and every track that breaks the
// same way later shifts by that same amount, so the tracks stay in step.
class timeline {
 public:
  static constexpr std::int64_t back_limit = 1'000'000;    // B-frames reorder far less
  static constexpr std::int64_t ahead_limit = 60'000'000;  // a pause longer than this is a broken clock

  timeline(std::int64_t start, int tracks);

  // Where a packet stamped `at` (with `duration`, 0 when unknown) of
  // `track` stands.
  std::int64_t place(int track, std::int64_t at, std::int64_t duration);

  int breaks() const { return static_cast<int>(offsets_.size()) - 1; }

 private:
  struct track_clock {
    bool seen = false;
    std::size_t era = 0;                // index into offsets_
    std::int64_t latest = 0;            // the latest placed time in this era
  };
  bool near_the_end(std::int64_t placed) const;

  std::vector<std::int64_t> offsets_;  // what each era subtracts
  std::vector<track_clock> tracks_;
  std::int64_t end_ = 0;               // the latest placed end of any track
};

}  // namespace quorvel::converter
