#pragma once

#include <cstdint>

namespace quorvel::converter {

// Where a picture stands inside the output, in output pixels.
struct picture_area {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const picture_area&) const = default;
};

// A picture shown_width:shown_height (square pixels) inside an output of
// another shape: as large as fits, its shape kept, centred, never cropped.
// A recorded window that changes shape keeps it, with bars beside or above.
// Edges fall on even pixels, as 4:2:0 chroma needs (the output's own size is
// even); a difference of one such step is the rounding of an even size, and
// fills the output.
picture_area fit_inside(int output_width, int output_height, std::int64_t shown_width, std::int64_t shown_height);

}  // namespace quorvel::converter
