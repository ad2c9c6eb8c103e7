#pragma once

#include <cstdint>
#include <optional>

#include "sound_clock.hpp"

namespace quorvel::converter {

// How the sound follows its timestamps. Recorders stamp sound with the
// system clock while the samples come at the sound device's own rate, so
// stamps and sample count disagree (by a few hundred ppm, by percents on a
// bad device, by 8.8 % where 44.1 kHz is labelled 48 kHz), and stamps
// jitter by some milliseconds. A line fitted through the recent stamps
// measures the device's real rate; the sound is resampled from it, and
// stretched a little more (a fraction of a percent) to work off what is
// left, so jitter alone stretches nothing. Where the sound has a hole or
// sound is left out, the plan of the whole file has decided it once and
// says so (`planned_silence`): nothing here judges a step again.
class sound_timing {
 public:
  // `drift`: the device's, fitted over the whole file (stamped seconds per
  // second of samples, less one), so that the first seconds need not learn it.
  explicit sound_timing(int rate, std::optional<double> drift = std::nullopt) : rate_(rate), drift_(drift) {}

  static constexpr double largest_drift = sound_clock::largest_drift;
  static constexpr double largest_stretch = 0.01;  // samples added (or taken) per sample, beyond the drift
  static constexpr double catch_up_seconds = 2;    // how fast an offset is worked off
  static constexpr double memory_seconds = 10;     // how far back the fitted line looks
  static constexpr double shortest_span = 1;       // seconds of stamps that tell a rate

  struct decision {
    std::int64_t silence = 0;  // samples of silence to play before the next sound
    std::int64_t cut = 0;      // samples to leave out from the next sound on
    double stretch = 0;        // samples to add per sample played, until the next decision
  };

  // For the next piece of sound: `due`, its time on the timeline;
  // `unstretched`, where it lands counting each sample (and silence, less
  // cuts) once; `landing`, where it lands with the stretching so far. All in
  // samples at the output rate from the common start. The first piece
  // stands where it is stamped, however late. `afresh`: another recording
  // starts with this piece (two appended): however small, its step is
  // followed at once, so the two sounds neither overlap nor get stretched
  // into each other. `planned_silence`: samples of a hole the plan kept
  // right before this piece.
  decision follow(std::int64_t due, double unstretched, double landing, bool afresh = false,
                  std::int64_t planned_silence = 0);

 private:
  struct line {
    double offset;
    double slope;  // samples per second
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
};

}  // namespace quorvel::converter
