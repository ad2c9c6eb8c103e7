#include "common_start.hpp"

#include "saturating.hpp"

namespace quorvel::converter {
namespace {

// When a track's first picture or sound is due, in microseconds: sound
// codecs stamp the samples their decoders drop at the start before the
// first one heard.
std::int64_t first_presented(const track_start& track) {
  if (track.dropped_samples <= 0 || track.sample_rate <= 0) return *track.stamped;
  // Rounded to the nearest microsecond, halves away from zero.
  const std::int64_t dropped = (std::int64_t{track.dropped_samples} * 1'000'000 + track.sample_rate / 2) / track.sample_rate;
  return saturating_plus(*track.stamped, dropped);
}

}  // namespace

std::int64_t common_start(std::span<const track_start> tracks, std::int64_t file_start) {
  std::optional<std::int64_t> start;
  for (const track_start& track : tracks) {
    if (!track.stamped) continue;
    const std::int64_t first = first_presented(track);
    if (!start || first < *start) start = first;
  }
  return start.value_or(file_start);
}

}  // namespace quorvel::converter
