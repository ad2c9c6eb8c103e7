#pragma once

#include <vector>

#include "timeline_plan.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::converter {

// The first look at the file: every packet of the two tracks converted,
// read without decoding, from where `input` stands to its end (or to where
// reading fails, as the second look will).
std::vector<packet_record> survey_packets(AVFormatContext& input, int video_index, int audio_index);

}  // namespace quorvel::converter
