#pragma once

#include <cstdint>
#include <initializer_list>

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::converter {

// Where the file's one clock starts, in microseconds on the file's own
// clock: the earliest first picture or sound of the tracks converted (by
// index; -1 for none), so that both tracks start at the MP4's zero.
std::int64_t common_start(const AVFormatContext& input, std::initializer_list<int> tracks);

}  // namespace quorvel::converter
