#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common_start.hpp"
#include "timeline_plan.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::converter {

// The packet's time on its own clock, in microseconds, if it has one. The
// first look and the second judge a packet by this alone, so that both
// count the same packets as stamped.
std::optional<std::int64_t> stamp_of(const AVStream& stream, const AVPacket& packet);

// The samples a sound decoder drops before the first one heard (AAC's
// priming in the codec parameters, Opus's pre-skip in its header); no time.
track_start dropped_at_start(const AVCodecParameters& codec);

// The first look at the file: every packet of the two tracks converted,
// read without decoding, from where `input` stands to its end (or to where
// reading fails, as the second look will).
std::vector<packet_record> survey_packets(AVFormatContext& input, int video_index, int audio_index);

}  // namespace quorvel::converter
