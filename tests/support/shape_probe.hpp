#pragma once

#include <filesystem>
#include <vector>

namespace quorvel::testing {

struct pixel_box {
  int x = 0, y = 0, width = 0, height = 0;
};

// What one picture of the shape inputs shows: a dark grey ground with a
// white square in the middle and a light grey block in each corner, and
// black wherever the picture has no content.
struct picture_shape {
  int width = 0, height = 0;  // the decoded picture
  pixel_box content;          // the rows and columns that are not black
  pixel_box square;           // the rows and columns through the white square
  bool corners = false;       // a light grey block at each corner of the content
  double bars = -1;           // the mean luma outside the content; -1 where it fills the picture
};

// Reads every picture of the file's video track, in presentation order.
std::vector<picture_shape> read_shapes(const std::filesystem::path& file);

}  // namespace quorvel::testing
