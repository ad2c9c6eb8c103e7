#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel::converter {

// How many pictures an H.264 stream may hold back before showing one, read
// from the first sequence parameter set in `data` (avcC codec private data,
// or Annex B with start codes): the limit the stream declares, or else the
// most its level allows (at most 16); none for Baseline streams, which have
// no B-pictures. Nothing when `data` holds no readable parameter set.
std::optional<int> h264_reorder_depth(const std::uint8_t* data, std::size_t size);

}  // namespace quorvel::converter
