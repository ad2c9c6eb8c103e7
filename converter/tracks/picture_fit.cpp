#include "picture_fit.hpp"

#include <cmath>

namespace quorvel::converter {
namespace {

// The even length nearest to `length`, within [2, limit]; within one step
// of the limit it is the limit.
int even_length(double length, int limit) {
  int even = static_cast<int>(std::lround(length / 2)) * 2;
  if (even < 2) even = 2;
  if (even >= limit - 2) even = limit;
  return even;
}

}  // namespace

picture_area fit_inside(int output_width, int output_height, std::int64_t shown_width, std::int64_t shown_height) {
  picture_area area{0, 0, output_width, output_height};
  if (shown_width <= 0 || shown_height <= 0) return area;
  // Compared crosswise, so that a shape as wide as the output's is exact.
  const double wide = static_cast<double>(shown_width) * output_height;
  const double tall = static_cast<double>(shown_height) * output_width;
  if (wide > tall) {
    area.height = even_length(static_cast<double>(output_width) * shown_height / shown_width, output_height);
  } else if (wide < tall) {
    area.width = even_length(static_cast<double>(output_height) * shown_width / shown_height, output_width);
  }
  area.x = (output_width - area.width) / 4 * 2;
  area.y = (output_height - area.height) / 4 * 2;
  return area;
}

}  // namespace quorvel::converter
