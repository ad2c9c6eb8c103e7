#include "timeline.hpp"

#include "saturating.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvel::converter {
timeline::timeline(std::int64_t start, int tracks, int pictures)
    : offsets_{start}, tracks_(static_cast<std::size_t>(tracks)), pictures_(pictures) {}

// Whether the track had packets up to where the file is.
bool timeline::going_on(const track_clock& clock) const {
  return clock.seen && clock.end >= saturating_minus(end_, back_limit);
}

// Whether another track's clock broke the same way already: this time
// lands where the newest part goes on (the tracks may be read unevenly, one
// seconds ahead of another in the file, so the file's end may be further on).
bool timeline::broke_as_others(std::int64_t at, const track_clock& clock) const {
  if (clock.era == offsets_.size() - 1) return false;
  const std::int64_t placed = saturating_minus(at, offsets_.back());
  return placed >= saturating_minus(newest_start_, back_limit) && placed <= saturating_plus(end_, ahead_limit);
}

std::int64_t timeline::on_own_clock(const stamp& s) const {
  return saturating_minus(s.at, offsets_[tracks_.at(static_cast<std::size_t>(s.track)).era]);
}

void timeline::add(int track, std::int64_t at, std::int64_t duration) {
  tracks_.at(static_cast<std::size_t>(track));  // a track that does not exist is a fault here, not later
  waiting_.push_back({track, at, duration});
}

bool timeline::ready(bool draining) {
  decided_ = waiting_.empty() ? verdict::wait : judge(draining);
  return decided_ != verdict::wait;
}

timeline::verdict timeline::judge(bool draining) const {
  const stamp& first = waiting_.front();
  const track_clock& clock = tracks_[static_cast<std::size_t>(first.track)];
  const std::int64_t placed = on_own_clock(first);
  if (clock.seen && placed < saturating_minus(clock.latest, back_limit)) return judge_back(draining);
  if (placed <= saturating_plus(end_, ahead_limit)) return verdict::keep;
  // Another track broke the same way already, or no lesson is this long.
  if (broke_as_others(first.at, clock) || placed > saturating_plus(end_, lesson_limit)) return verdict::broken;
  // Far ahead, but no further than a lesson lasts: a still picture, a
  // pause, or a damaged stamp, as what follows tells.
  // Only pictures stand still; sound that stops and jumps on is a break.
  const bool still = first.track == pictures_;
  int followed = 0;
  bool others_stay = false;  // another track goes on where the file was
  for (auto later = std::next(waiting_.begin()); later != waiting_.end(); ++later) {
    const std::int64_t later_placed = on_own_clock(*later);
    if (later->track == first.track) {
      if (later_placed < saturating_minus(placed, back_limit)) return verdict::damaged;
      // This track's clock alone jumped, where the others stay: joined.
      if (++followed >= confirming) return still && !others_stay ? verdict::keep : verdict::broken;
    } else if (later_placed > saturating_plus(end_, ahead_limit)) {
      // Another track jumps too: where both were going on until then, the
      // whole recording's clock jumped; where one had stopped (sound that
      // ended), it comes back with the pictures after a still stretch.
      return going_on(clock) && going_on(tracks_[static_cast<std::size_t>(later->track)]) ? verdict::broken
                                                                                         : verdict::keep;
    } else {
      others_stay = true;
    }
  }
  if (draining || waiting_.size() > longest_wait) return still && !others_stay ? verdict::keep : verdict::broken;
  return verdict::wait;
}

// A step back of sound alone, however big, is followed where it is stamped,
// as a small one is (the sound it overlaps is cut); where the other tracks
// go back with it, the file's clock went back and the parts are joined.
// Without pictures nothing tells a sound resent from a clock gone back, and
// nothing may be cut on a guess: the parts are joined.
timeline::verdict timeline::judge_back(bool draining) const {
  const stamp& first = waiting_.front();
  const track_clock& clock = tracks_[static_cast<std::size_t>(first.track)];
  const std::int64_t placed = on_own_clock(first);
  const bool beyond_a_pause = placed < saturating_minus(clock.latest, ahead_limit);
  if (first.track == pictures_ || pictures_ < 0 || broke_as_others(first.at, clock) || beyond_a_pause) {
    return verdict::broken;
  }
  for (auto later = std::next(waiting_.begin()); later != waiting_.end(); ++later) {
    if (later->track == first.track) continue;
    const track_clock& other = tracks_[static_cast<std::size_t>(later->track)];
    const std::int64_t later_placed = on_own_clock(*later);
    if (other.seen && later_placed < saturating_minus(other.latest, back_limit)) return verdict::broken;
    // Going on well past where this track stepped back from: it stepped alone.
    if (later_placed >= saturating_plus(clock.latest, back_limit)) return verdict::back;
  }
  return draining || waiting_.size() > longest_wait ? verdict::back : verdict::wait;
}

void timeline::join(track_clock& clock, std::int64_t at) {
  // Another track may have broken the same way already: then follow it.
  if (!broke_as_others(at, clock)) {
    offsets_.push_back(saturating_minus(at, end_));
    newest_start_ = end_;
  }
  clock.era = offsets_.size() - 1;
  clock.latest = saturating_minus(at, offsets_[clock.era]);
}

std::int64_t timeline::next() {
  const stamp first = waiting_.front();
  waiting_.pop_front();
  track_clock& clock = tracks_.at(static_cast<std::size_t>(first.track));
  if (decided_ == verdict::damaged) {
    // Where its track was: it moves nothing.
    ++damaged_;
    decided_ = verdict::wait;
    return clock.seen ? clock.latest : end_;
  }
  if (decided_ == verdict::broken) join(clock, first.at);
  const std::int64_t placed = on_own_clock(first);
  clock.seen = true;
  // After a step back followed, the track goes on from where it stepped to.
  clock.latest = decided_ == verdict::back ? placed : std::max(clock.latest, placed);
  decided_ = verdict::wait;
  // A packet that claims to last longer than any pause is damaged.
  const std::int64_t end = saturating_plus(placed, std::clamp<std::int64_t>(first.duration, 0, ahead_limit));
  clock.end = std::max(clock.end, end);
  end_ = std::max(end_, end);
  return placed;
}

}  // namespace quorvel::converter
