#include "timeline.hpp"

#include "saturating.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvel::converter {
timeline::timeline(std::int64_t start, int tracks) : offsets_{start}, tracks_(static_cast<std::size_t>(tracks)) {}

bool timeline::near_the_end(std::int64_t placed) const {
  return placed >= saturating_minus(end_, back_limit) && placed <= saturating_plus(end_, ahead_limit);
}

std::int64_t timeline::place(int track, std::int64_t at, std::int64_t duration) {
  track_clock& clock = tracks_.at(static_cast<std::size_t>(track));
  std::int64_t placed = saturating_minus(at, offsets_[clock.era]);
  // A track's first time is no break, however late it starts after the
  // others (a microphone that joins late), as long as it comes as the file
  // gets there: not far beyond everything read so far.
  const bool ahead = placed > saturating_plus(end_, ahead_limit);
  if ((clock.seen && placed < saturating_minus(clock.latest, back_limit)) || ahead) {
    // Another track may have broken the same way already: then follow it.
    const std::size_t newest = offsets_.size() - 1;
    if (clock.era < newest && near_the_end(saturating_minus(at, offsets_[newest]))) {
      clock.era = newest;
    } else {
      offsets_.push_back(saturating_minus(at, end_));
      clock.era = offsets_.size() - 1;
    }
    placed = saturating_minus(at, offsets_[clock.era]);
    clock.latest = placed;
  }
  clock.seen = true;
  clock.latest = std::max(clock.latest, placed);
  // A packet that claims to last longer than any pause is damaged.
  end_ = std::max(end_, saturating_plus(placed, std::clamp<std::int64_t>(duration, 0, ahead_limit)));
  return placed;
}

}  // namespace quorvel::converter
