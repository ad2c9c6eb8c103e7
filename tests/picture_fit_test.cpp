// Where a picture of one shape stands inside an output of another.
#include <gtest/gtest.h>

#include <ostream>

#include "picture_fit.hpp"

namespace quorvel::converter {
namespace {

// One output size, the size shown in it, and the area expected back. A shown size of zero means no
// shape is known, and the whole output is then expected.
struct fit_case {
  const char* behaviour;
  int output_width, output_height;
  std::int64_t shown_width, shown_height;
  picture_area expected;
};

void PrintTo(const fit_case& c, std::ostream* out) { *out << c.behaviour; }

class fit_table : public ::testing::TestWithParam<fit_case> {};

TEST_P(fit_table, keeps_the_shape_centred_and_whole) {
  const auto& c = GetParam();
  const picture_area area = fit_inside(c.output_width, c.output_height, c.shown_width, c.shown_height);
  EXPECT_EQ(area.x, c.expected.x);
  EXPECT_EQ(area.y, c.expected.y);
  EXPECT_EQ(area.width, c.expected.width);
  EXPECT_EQ(area.height, c.expected.height);
  // Whatever the shape: inside the output, on even pixels.
  EXPECT_GE(area.x, 0);
  EXPECT_GE(area.y, 0);
  EXPECT_LE(area.x + area.width, c.output_width);
  EXPECT_LE(area.y + area.height, c.output_height);
  for (const int edge : {area.x, area.y, area.width, area.height}) EXPECT_EQ(edge % 2, 0) << edge;
}

// A 720x1280 picture in 1280x720 is limited by height: 720 * 720 / 1280 = 405 wide, expected as
// the even 406, and the left bar (1280 - 406) / 2 = 437 as the even 436. Small misfits count as
// rounding: 162x120 scaled to 160 wide is 118.5 high and still fills the 120 rows, while 166x120
// comes to 115.7 and gets 116 rows with a bar of 2.
INSTANTIATE_TEST_SUITE_P(
    shapes, fit_table,
    ::testing::Values(
        fit_case{"the same size fills", 1280, 720, 1280, 720, {0, 0, 1280, 720}},
        fit_case{"the same shape smaller is scaled up to fill", 1280, 720, 640, 360, {0, 0, 1280, 720}},
        fit_case{"the same shape larger is scaled down to fill", 640, 360, 1920, 1080, {0, 0, 640, 360}},
        fit_case{"a narrower window gets bars beside", 1280, 720, 960, 720, {160, 0, 960, 720}},
        fit_case{"a narrower smaller window is scaled to the full height", 1280, 720, 480, 360, {160, 0, 960, 720}},
        fit_case{"a wider window gets bars above and below", 1280, 720, 1280, 480, {0, 120, 1280, 480}},
        fit_case{"a portrait phone in a landscape output", 1280, 720, 720, 1280, {436, 0, 406, 720}},
        fit_case{"a landscape picture in a portrait output", 720, 1280, 1280, 720, {0, 436, 720, 406}},
        fit_case{"an odd size cropped to the output fills it", 640, 360, 641, 361, {0, 0, 640, 360}},
        fit_case{"one even step off is rounding and fills", 160, 120, 162, 120, {0, 0, 160, 120}},
        fit_case{"two even steps off is a shape", 160, 120, 166, 120, {0, 2, 160, 116}},
        fit_case{"a sliver keeps two rows", 1280, 720, 100000, 1, {0, 358, 1280, 2}},
        fit_case{"no shape known fills", 1280, 720, 0, 0, {0, 0, 1280, 720}}),
    [](const ::testing::TestParamInfo<fit_case>& info) {
      std::string name;
      // GoogleTest takes only letters, digits and underscores in these names and needs each to be
      // different. Only spaces are replaced here, so a behaviour has to be plain words.
      for (const char* c = info.param.behaviour; *c != '\0'; ++c) name += *c == ' ' ? '_' : *c;
      return name;
    });

}  // namespace
}  // namespace quorvel::converter
