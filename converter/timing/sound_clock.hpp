#pragma once

// What a sound track's stamps may do with nothing wrong, for the plan of the
// whole file and for the sound's timing as it plays alike: where one took a
// jitter for a step that the other took for jitter, the same file would be
// judged twice.
namespace quorvel::converter::sound_clock {

inline constexpr double jitter_floor_seconds = 0.03;  // stamps jitter less than this, on any device
inline constexpr double largest_drift = 0.1;          // a device this far off its label is no device

}  // namespace quorvel::converter::sound_clock
