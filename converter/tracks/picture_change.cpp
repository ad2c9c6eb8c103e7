#include "picture_change.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorvel::converter {
namespace {

constexpr int block = 16;
constexpr int step = 4;  // samples looked at: one in four each way
// Mean difference (luma levels) above which a block moved. A still part of
// a recording decodes to the same samples; a camera's grain, however faint
// after its encoder, moves every block a little; one stray sample does not.
constexpr double moved_above = 0.5;

}  // namespace

double changed_share(const luma_plane& before, const luma_plane& after) {
  if (before.width != after.width || before.height != after.height) return 1;
  if (before.width <= 0 || before.height <= 0) return 0;
  std::int64_t moved_area = 0;
  for (int top = 0; top < before.height; top += block) {
    const int rows = std::min(block, before.height - top);
    for (int left = 0; left < before.width; left += block) {
      const int columns = std::min(block, before.width - left);
      int difference = 0, samples = 0;  // at most 16 * 255
      for (int y = top; y < top + rows; y += step) {
        const std::uint8_t* a = before.data + y * before.stride;
        const std::uint8_t* b = after.data + y * after.stride;
        for (int x = left; x < left + columns; x += step) {
          difference += std::abs(a[x] - b[x]);
          ++samples;
        }
      }
      if (difference > moved_above * samples) moved_area += static_cast<std::int64_t>(rows) * columns;
    }
  }
  return static_cast<double>(moved_area) / (static_cast<double>(before.width) * before.height);
}

}  // namespace quorvel::converter
