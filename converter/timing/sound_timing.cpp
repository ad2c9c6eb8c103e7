/*
 * Turns each stamped piece of sound into silence, a cut and a stretch. follow() first makes any
 * step in whole samples, then has learn() add the stamp's offset from the sample count to decaying
 * sums, from which fitted() draws the line that sets the stretch.
 */
#include "sound_timing.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::converter {

sound_timing::line sound_timing::fitted(double at) const {
  if (weight_ <= 0) return {0, drift_ ? *drift_ * rate_ : 0};
  const double mean_t = t_ / weight_, mean_z = z_ / weight_;
  if (drift_) {
    const double slope = *drift_ * rate_;
    return {mean_z + slope * (at - mean_t), slope};
  }
  // Variance of the stamp times: spread evenly over T seconds it is T * T / 12, hence the 12
  // below.
  const double spread = tt_ / weight_ - mean_t * mean_t;
  // Too short a stretch of time says nothing about a rate yet.
  if (spread < shortest_span * shortest_span / 12) return {mean_z, 0};
  const double slope = (tz_ / weight_ - mean_t * mean_z) / spread;
  return {mean_z + slope * (at - mean_t), slope};
}

void sound_timing::learn(double t, double offset) {
  if (t > last_at_) {
    // All five sums shrink alike, so the means hold; a stamp 10 s old weighs about 0.37.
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

sound_timing::decision sound_timing::follow(std::int64_t due, double unstretched, double landing, bool afresh,
                                            std::int64_t planned_silence) {
  decision next;
  double move = static_cast<double>(std::max<std::int64_t>(planned_silence, 0));
  if (!started_) {
    move = static_cast<double>(due) - landing;
  } else if (afresh) {
    const double at = unstretched / rate_ - origin_;
    // Lands the piece on the fitted line, so the old sums still hold: due 48500, unstretched
    // 48000, offset 100 gives 400 of silence.
    move = static_cast<double>(due) - unstretched - fitted(at).offset;
  }
  (move > 0 ? next.silence : next.cut) = std::llround(std::abs(move));
  const double shift = static_cast<double>(next.silence - next.cut);
  unstretched += shift;
  landing += shift;
  if (!started_) origin_ = unstretched / rate_;
  started_ = true;
  const double at = unstretched / rate_ - origin_;  // seconds since the first sound
  learn(at, static_cast<double>(due) - unstretched);

  const line now = fitted(at);
  // Positive when the sound runs early: at 48 kHz, 96 samples add 0.001 to the stretch, and 960
  // reach the cap.
  const double behind = unstretched + now.offset - landing;
  next.stretch = std::clamp(now.slope / rate_, -largest_drift, largest_drift) +
                 std::clamp(behind / (catch_up_seconds * rate_), -largest_stretch, largest_stretch);
  return next;
}

}  // namespace quorvel::converter
