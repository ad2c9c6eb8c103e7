#pragma once

#include "conversion_settings.hpp"

namespace quorvel::converter {

// The threads of one conversion. Reading, picture decoding, the picture
// encoder and the sound each run on a thread of their own (`stages`), so
// that none waits for another; with one thread allowed, all run on one.
// The decoder and x264 get their own workers, the sound encoders theirs:
// most lessons keep one of them busy (x264 on a camera's pictures, the
// sound's encoders under a small or still picture), so on every core each
// may take them all; a number asked for gives the sound's encoders half.
struct thread_counts {
  int decoder = 0;         // libavcodec's picture decoder; 0: one per core
  int encoder = 0;         // x264's; 0: its own choice for the cores
  int sound_encoders = 0;  // pieces of sound encoded at once; 0: on the sound's own thread
  bool stages = false;
};

// A 32-bit process has 2 to 4 GiB of address space, and every decoder or
// encoder thread holds whole pictures: a 4K input on a many-core machine
// would not fit, so such builds cap both.
inline constexpr int narrow_address_space_thread_cap = 4;
// Beyond this many, the sound's encoders no longer shorten a conversion
// (its reading and decoding take longer) and only hold more samples.
inline constexpr int most_sound_encoders = 8;

// `requested` is 0 for every core, else the user's number.
thread_counts plan_threads(int requested, unsigned cores, bool narrow_address_space);

// The plan for this machine and this build.
thread_counts plan_threads(const conversion_settings& settings);

}  // namespace quorvel::converter
