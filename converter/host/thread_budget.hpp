#pragma once

#include "conversion_settings.hpp"

namespace quorvel::converter {

// Threads for libavcodec's decoder and for x264; 0 lets each pick one per core.
struct thread_counts {
  int decoder = 0;
  int encoder = 0;
};

// A 32-bit process has 2 to 4 GiB of address space, and every decoder or
// encoder thread holds whole pictures: a 4K input on a many-core machine
// would not fit, so such builds cap both.
inline constexpr int narrow_address_space_thread_cap = 4;

// `requested` is 0 for every core, else the user's number.
thread_counts plan_threads(int requested, unsigned cores, bool narrow_address_space);

// The plan for this machine and this build.
thread_counts plan_threads(const conversion_settings& settings);

}  // namespace quorvel::converter
