#include "sound_timing.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::converter {

sound_timing::line sound_timing::fitted(double at) const {
  if (weight_ <= 0) return {0, drift_ ? *drift_ * rate_ : 0, drift_.has_value()};
  const double mean_t = t_ / weight_, mean_z = z_ / weight_;
  if (drift_) {
    const double slope = *drift_ * rate_;
    return {mean_z + slope * (at - mean_t), slope, true};
  }
  const double spread = tt_ / weight_ - mean_t * mean_t;
  // Too short a stretch of time says nothing about a rate yet.
  if (spread < shortest_span * shortest_span / 12) return {mean_z, 0, false};
  const double slope = (tz_ / weight_ - mean_t * mean_z) / spread;
  return {mean_z + slope * (at - mean_t), slope, true};
}

void sound_timing::learn(double t, double offset) {
  if (t > last_at_) {
    const double keep = std::exp(-(t - last_at_) / memory_seconds);
    weight_ *= keep;
    t_ *= keep;
    tt_ *= keep;
    z_ *= keep;
    tz_ *= keep;
    last_at_ = t;
  }
  weight_ += 1;
  t_ += t;
  tt_ += t * t;
  z_ += offset;
  tz_ += t * offset;
}

sound_timing::decision sound_timing::follow(std::int64_t due, double unstretched, double landing, bool afresh) {
  decision next;
  if (!started_) {
    // The first sound stands where it is stamped, however late.
    const double late = static_cast<double>(due) - landing;
    (late > 0 ? next.silence : next.cut) = std::llround(std::abs(late));
  } else {
    const double at = unstretched / rate_ - origin_;
    const line expected = fitted(at);
    const double away = static_cast<double>(due) - unstretched - expected.offset;
    // Before the rate is known, whatever any device's drift explains.
    const double unexplained = expected.rated ? 0 : largest_drift * at * rate_;
    const double step = step_seconds * rate_ + unexplained, hole = hole_seconds * rate_ + unexplained;
    double move = 0;
    if (afresh || std::abs(away) > step) {
      move = away;
      off_line_ = 0;
    } else if (std::abs(away) > hole) {
      const bool same_way = off_line_ > 0 && (away > 0) == (least_off_ > 0);
      off_line_ = same_way ? off_line_ + 1 : 1;
      least_off_ = same_way && std::abs(least_off_) < std::abs(away) ? least_off_ : away;
      if (off_line_ >= persisting) {
        move = least_off_;
        off_line_ = 0;
        next.before_waiting = true;
      }
      next.waiting = off_line_;
    } else {
      off_line_ = 0;
    }
    (move > 0 ? next.silence : next.cut) = std::llround(std::abs(move));
  }
  const double shift = static_cast<double>(next.silence - next.cut);
  unstretched += shift;
  landing += shift;
  if (!started_) origin_ = unstretched / rate_;
  started_ = true;
  const double at = unstretched / rate_ - origin_;  // seconds since the first sound
  // A piece off the line, not yet confirmed, would bend the line towards it.
  if (off_line_ == 0) learn(at, static_cast<double>(due) - unstretched);

  const line now = fitted(at);
  const double behind = unstretched + now.offset - landing;
  next.stretch = std::clamp(now.slope / rate_, -largest_drift, largest_drift) +
                 std::clamp(behind / (catch_up_seconds * rate_), -largest_stretch, largest_stretch);
  return next;
}

}  // namespace quorvel::converter
