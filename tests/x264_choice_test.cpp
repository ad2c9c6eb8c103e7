// Which x264 settings each kind of lesson gets, from what its opening shows.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "x264_choice.hpp"

namespace quorvel::converter {
namespace {

// In `seen`, the pictures per second come first, then the share of the picture that changes. An
// empty `crf` leaves the choice to the function; `expected` holds preset, reference count and CRF,
// where a count of 0 leaves the preset's own.
struct choice_case {
  const char* behaviour;
  opening_pictures seen;
  const char* preset;
  std::optional<int> crf;
  x264_choice expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// choice_case; a failing case is then shown by its sentence.
void PrintTo(const choice_case& c, std::ostream* out) { *out << c.behaviour; }

class x264_choice_table : public ::testing::TestWithParam<choice_case> {};

TEST_P(x264_choice_table, spends_the_search_where_the_pictures_are_few_or_still) {
  const auto& c = GetParam();
  EXPECT_EQ(choose_x264(c.seen, c.preset, c.crf), c.expected);
}

constexpr opening_pictures camera{30, 1};
constexpr opening_pictures inset_lesson{30, 0.07};
constexpr opening_pictures slides{15, 0.07};

// With veryfast, the rows give 4 references unless the rate is 24 or more and at least a third of
// the picture changes. The CRF follows the rate alone: 23 in the rows from 24 up, 23.5 in those at
// 15 or below. So {30, 0.07} gets 4 and 23, while {10, 0.9} gets 4 and 23.5. Another preset sets
// the count to 0, and a given CRF is taken as it is.
INSTANTIATE_TEST_SUITE_P(
    lessons, x264_choice_table,
    ::testing::Values(
        choice_case{"a camera keeps the fast default", camera, "veryfast", {}, {"veryfast", 0, 23}},
        choice_case{"a camera at 25 moving over half the picture", {25, 0.6}, "veryfast", {}, {"veryfast", 0, 23}},
        choice_case{"a third of the picture changing is a camera's", {30, 1.0 / 3}, "veryfast", {}, {"veryfast", 0, 23}},
        choice_case{"24 a second is a camera's rate", {24, 1}, "veryfast", {}, {"veryfast", 0, 23}},
        choice_case{"slides under an inset at a camera's rate", inset_lesson, "veryfast", {}, {"veryfast", 4, 23}},
        choice_case{"a still page with a cursor at 25 a second", {25, 0.001}, "veryfast", {}, {"veryfast", 4, 23}},
        choice_case{"change-driven slides", slides, "veryfast", {}, {"veryfast", 4, 23.5}},
        choice_case{"a change-driven page scrolling all over", {10, 0.9}, "veryfast", {}, {"veryfast", 4, 23.5}},
        choice_case{"one picture only is change-driven", {0, 1}, "veryfast", {}, {"veryfast", 4, 23.5}},
        choice_case{"a chosen preset keeps its own references", inset_lesson, "medium", {}, {"medium", 0, 23}},
        choice_case{"a chosen preset on change-driven capture", slides, "ultrafast", {}, {"ultrafast", 0, 23.5}},
        choice_case{"a chosen preset on a camera", camera, "slow", {}, {"slow", 0, 23}},
        choice_case{"a chosen CRF on an inset lesson", inset_lesson, "veryfast", 20, {"veryfast", 4, 20}},
        choice_case{"a chosen CRF on a camera", camera, "veryfast", 28, {"veryfast", 0, 28}},
        choice_case{"a chosen CRF and preset", slides, "faster", 18, {"faster", 0, 18}}));

}  // namespace
}  // namespace quorvel::converter
