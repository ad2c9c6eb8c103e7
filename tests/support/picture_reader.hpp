#pragma once

#include <filesystem>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorvel::testing {

// Decodes the file's best video track and hands each picture, in
// presentation order, to `take` with its track. Returns how many there were.
int read_pictures(const std::filesystem::path& file, const std::function<void(const AVStream&, const AVFrame&)>& take);

}  // namespace quorvel::testing
