#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::converter {

// One picture's luma samples, row by row (`stride` bytes apart).
struct luma_plane {
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0, height = 0;
};

// The share of the picture (0 to 1) that changed from `before` to `after`:
// the area of the 16x16 blocks whose luma moved, judged on every fourth
// sample each way (cheap enough to run on every opening picture). A still
// slide changes nothing, a webcam inset on it a few percent, a camera all.
// Pictures of different sizes changed everywhere.
double changed_share(const luma_plane& before, const luma_plane& after);

}  // namespace quorvel::converter
