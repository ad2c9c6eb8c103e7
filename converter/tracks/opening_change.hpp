#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_support.hpp"

namespace quorvel::converter {

// How much of each picture changes from one to the next over the video
// track's opening pictures (the median share, changed_share): a few
// percent for slides under a webcam inset, most of it for a camera. Decodes
// the first pictures from where `input` stands; 1 (a camera's) when fewer
// than two can be compared. `threads` as track_decoder takes them.
// x264 waits for this: the look ends as soon as the shares settle on which
// side of `deciding` the median of all the pictures looked at falls, and
// then answers the median of those so far, on that same side.
double opening_change(AVFormatContext& input, int video_index, const native_string& file, int threads,
                      double deciding);

}  // namespace quorvel::converter
