#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::converter {

// Pictures a second over the video track's first minute, from packet times
// alone (nothing is decoded). Change-driven capture (a shared screen, a
// browser's canvas) writes a picture only when something changed and runs
// far below a camera's steady rate. Reads `input` from where it stands;
// 0 when the track shows fewer than two pictures with times.
double opening_picture_rate(AVFormatContext& input, int video_index);

}  // namespace quorvel::converter
