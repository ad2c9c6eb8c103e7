#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::converter {

// Below this share of each picture changing, a lesson at a camera's rate is
// a still page with something small moving on it (an inset, a cursor).
inline constexpr double mostly_still_below = 1.0 / 3;

// What the opening of a lesson shows, before anything is encoded.
struct opening_pictures {
  double rate = 0;     // pictures a second over the first minute
  double changed = 1;  // share of each picture that changes from one to the next (0 to 1)
};

// x264's settings for one lesson. 0 keeps the preset's own.
struct x264_choice {
  std::string preset;
  int references = 0;
  double crf = 0;
  bool operator==(const x264_choice&) const = default;
};

// Spends x264's CPU per second of lesson, not per picture: a lesson of few
// pictures, or of pictures mostly left as they were (slides under a small
// webcam inset), gets the references a camera whose whole picture moves
// could not pay for, and the quality step the command line's is seen at;
// a camera keeps the fast default. The finer searches of slower presets buy
// little on a grainy inset for much CPU (docs/benchmarks.md). A preset
// other than the default, or any CRF, is taken as given.
x264_choice choose_x264(const opening_pictures& seen, std::string_view preset, std::optional<int> crf);

}  // namespace quorvel::converter
