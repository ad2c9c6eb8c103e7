#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

struct colour_reading {
  // The mean 8-bit RGB of each vertical band, over every picture.
  std::vector<std::array<double, 3>> bands;
  std::string picture_range, picture_matrix;  // as the first picture's stream says
  std::string track_range, track_matrix;      // as the container says
};

// Decodes the first video track and reads its `bands` equal vertical bands
// (their edges left out) as RGB, each picture by its own range and matrix,
// or by the container's with `by_container`.
colour_reading read_colours(const std::filesystem::path& file, int bands, bool by_container);

}  // namespace quorvel::testing
