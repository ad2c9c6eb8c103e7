#pragma once

#include <cstdint>
#include <optional>

namespace quorvel::converter {

// How the sound follows its timestamps. Recorders stamp sound with the
// system clock while the samples come at the sound device's own rate, so
// stamps and sample count disagree (by a few hundred ppm, by percents on a
// bad device, by 8.8 % where 44.1 kHz is labelled 48 kHz), and stamps
// jitter by some milliseconds. A line fitted through the recent stamps
// measures the device's real rate; the sound is resampled from it, and
// stretched a little more (a fraction of a percent) to work off what is
// left, so jitter alone stretches nothing. Where the stamps leave the line
// and stay off it, the sound is out of place: a big step is followed at
// once (silence for a hole, a cut for an overlap), a small one once a few
// pieces in a row confirm it (dropouts that add up), and one stray stamp
// is ignored. Pieces off the line wait until that is known, so that the
// silence or cut goes where the step is.
class sound_timing {
 public:
  // `drift`: the device's, fitted over the whole file (stamped seconds per
  // second of samples, less one), so that the first seconds need not learn it.
  explicit sound_timing(int rate, std::optional<double> drift = std::nullopt) : rate_(rate), drift_(drift) {}

  static constexpr double hole_seconds = 0.03;     // beyond any stamp jitter
  static constexpr double step_seconds = 0.1;      // beyond any stray stamp: followed at once
  static constexpr int persisting = 3;             // pieces in a row that confirm a smaller step
  static constexpr double largest_drift = 0.1;     // a device this far off its label is no device
  static constexpr double largest_stretch = 0.01;  // samples added (or taken) per sample, beyond the drift
  static constexpr double catch_up_seconds = 2;    // how fast an offset is worked off
  static constexpr double memory_seconds = 10;     // how far back the fitted line looks
  static constexpr double shortest_span = 1;       // seconds of stamps that tell a rate

  struct decision {
    std::int64_t silence = 0;  // samples of silence to play before the next sound
    std::int64_t cut = 0;      // samples to leave out from the next sound on
    double stretch = 0;        // samples to add per sample played, until the next decision
    // Pieces in a row off the line, this one the last, not yet confirmed:
    // they wait (0: none wait). Where this is 0 or 1, the pieces waiting
    // from before play where they are first.
    int waiting = 0;
    bool before_waiting = false;  // confirmed: the silence or cut goes before the pieces waiting
  };

  // For the next piece of sound: `due`, its time on the timeline;
  // `unstretched`, where it lands counting each sample (and silence, less
  // cuts) once; `landing`, where it lands with the stretching so far. All in
  // samples at the output rate from the common start; pieces waiting count
  // as played. `afresh`: another recording starts with this piece (two
  // appended): however small, its step is followed at once, so the two
  // sounds neither overlap nor get stretched into each other.
  decision follow(std::int64_t due, double unstretched, double landing, bool afresh = false);

 private:
  struct line {
    double offset;
    double slope;  // samples per second
    bool rated;    // long enough to tell a slope
  };
  line fitted(double at) const;  // `at`: seconds since the first sound
  void learn(double at, double offset);

  int rate_;
  std::optional<double> drift_;
  bool started_ = false;
  double origin_ = 0, last_at_ = 0;
  // Sums of the exponentially weighted least-squares fit of stamp minus
  // sample count against time.
  double weight_ = 0, t_ = 0, tt_ = 0, z_ = 0, tz_ = 0;
  // Pieces in a row stamped off the line the same way, and the least of them.
  int off_line_ = 0;
  double least_off_ = 0;
};

}  // namespace quorvel::converter
