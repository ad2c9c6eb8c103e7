#pragma once

#include <cstdint>

namespace quorvel::converter {

// How the sound follows its timestamps. Recorders stamp sound with the
// system clock while the samples come at the sound device's own rate, so
// stamps and sample count disagree by a few hundred ppm, and stamps jitter
// by some milliseconds. Both are absorbed by stretching the sound a little
// (a fraction of a percent, inaudible), steered by a line fitted through
// the recent stamps so jitter alone does not stretch anything. Only a real
// hole gets silence and only a real overlap is cut.
class sound_timing {
 public:
  explicit sound_timing(int rate) : rate_(rate) {}

  static constexpr double hole_seconds = 0.05;     // beyond any stamp jitter
  static constexpr double largest_stretch = 0.01;  // samples added (or taken) per sample
  static constexpr double catch_up_seconds = 2;    // how fast an offset is worked off
  static constexpr double memory_seconds = 10;     // how far back the fitted line looks

  struct decision {
    std::int64_t silence = 0;  // samples of silence to play before the next sound
    std::int64_t cut = 0;      // samples to leave out from the next sound on
    double stretch = 0;        // samples to add per sample played, until the next decision
  };

  // For the next piece of sound: `due`, its time on the timeline;
  // `unstretched`, where it lands counting each sample (and silence, less
  // cuts) once; `landing`, where it lands with the stretching so far. All in
  // samples at the output rate from the common start.
  decision follow(std::int64_t due, double unstretched, double landing);

 private:
  struct line {
    double offset;
    double slope;  // samples per second
  };
  line fitted(double at) const;  // `at`: seconds since the first sound
  void learn(double at, double offset);

  int rate_;
  bool started_ = false;
  double origin_ = 0, last_at_ = 0;
  // Sums of the exponentially weighted least-squares fit of stamp minus
  // sample count against time.
  double weight_ = 0, t_ = 0, tt_ = 0, z_ = 0, tz_ = 0;
};

}  // namespace quorvel::converter
