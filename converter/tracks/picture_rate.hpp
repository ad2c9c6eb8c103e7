#pragma once

#include <span>

#include "timeline_plan.hpp"

namespace quorvel::converter {

// Pictures a second over the video track's first minute, from packet times
// alone (nothing is decoded). Change-driven capture (a shared screen, a
// browser's canvas) writes a picture only when something changed and runs
// far below a camera's steady rate. 0 when the track shows fewer than two
// pictures with times.
double opening_picture_rate(std::span<const packet_record> packets);

}  // namespace quorvel::converter
