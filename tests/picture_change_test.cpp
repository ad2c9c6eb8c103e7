// How much of a picture changed, on luma planes made here.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

#include "picture_change.hpp"

namespace quorvel::converter {
namespace {

// Owns one 8-bit picture whose rows may be longer than what they show: width is the visible part,
// stride the distance between rows in samples. Members initialise in declaration order, so stride
// must stay declared above samples, which is sized from it.
struct plane {
  int width, height, stride;
  std::vector<std::uint8_t> samples;
  plane(int w, int h, int padding = 0) : width(w), height(h), stride(w + padding),
                                         samples(static_cast<std::size_t>(stride) * h, 0) {}
  std::uint8_t& at(int x, int y) { return samples[static_cast<std::size_t>(y) * stride + x]; }
  // Hands out a pointer into samples, so the plane has to outlive the view and must not be resized
  // while one is in use.
  luma_plane view() const { return {samples.data(), stride, width, height}; }
};

// A slide: text-like stripes on a light page.
plane page(int width, int height, int padding = 0) {
  plane made(width, height, padding);
  for (int y = 0; y < height; ++y) {
    // Dark at 40 on rows 0 to 7 of each 40 and, within them, columns 3 to 11 of each 12; light at
    // 235 elsewhere. Padding columns keep the zero from the constructor.
    for (int x = 0; x < width; ++x) made.at(x, y) = (y / 8) % 5 == 0 && (x / 3) % 4 != 0 ? 40 : 235;
  }
  return made;
}

// Camera grain of the given strength over a rectangle.
void grain(plane& picture, int left, int top, int width, int height, int strength, unsigned seed) {
  // The same seed repeats the same noise, so two frames of one camera are made with different
  // seeds, as 1 and 2 below.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-strength, strength);
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      picture.at(x, y) = static_cast<std::uint8_t>(std::clamp(picture.at(x, y) + noise(random), 0, 255));
    }
  }
}

// A slide with grain over one rectangle.
plane grained(int left, int top, int width, int height, int strength, unsigned seed) {
  plane p = page(1280, 720);
  grain(p, left, top, width, height, strength, seed);
  return p;
}

struct change_case {
  const char* behaviour;
  // Functions rather than planes, so the pictures of a case are made only when its test runs, not
  // while the table is registered.
  std::function<plane()> before, after;
  double least, most;
};

void PrintTo(const change_case& c, std::ostream* out) { *out << c.behaviour; }

class change_table : public ::testing::TestWithParam<change_case> {};

TEST_P(change_table, counts_the_area_that_moved) {
  const auto& c = GetParam();
  const plane before = c.before();
  const plane after = c.after();
  const double share = changed_share(before.view(), after.view());
  // 32-bit x86 divides at a wider precision: an exact share may differ in its last bit.
  constexpr double last_bits = 1e-12;
  EXPECT_GE(share, c.least - last_bits);
  EXPECT_LE(share, c.most + last_bits);
}

INSTANTIATE_TEST_SUITE_P(
    pictures, change_table,
    ::testing::Values(
        change_case{"a still slide", [] { return page(1280, 720); }, [] { return page(1280, 720); }, 0, 0},
        change_case{"one stray sample in each block is no change", [] { return page(1280, 720); },
                    [] {
                      plane p = page(1280, 720);
                      // One sample in every 16 by 16 block moves by 4 levels: flipping bit 2 turns
                      // 40 into 44 and 235 into 239.
                      for (int y = 0; y < 720; y += 16)
                        for (int x = 0; x < 1280; x += 16) p.at(x, y) = static_cast<std::uint8_t>(p.at(x, y) ^ 4);
                      return p;
                    },
                    0, 0},
        change_case{"faint grain all over is a camera's", [] { return page(1280, 720); },
                    [] { return grained(0, 0, 1280, 720, 2, 1); }, 0.99, 1},
        // 320x180 at (920, 500) touches 21 x 12 blocks of 16.
        change_case{"a webcam inset under grain", [] { return grained(920, 500, 320, 180, 14, 1); },
                    [] { return grained(920, 500, 320, 180, 14, 2); }, 320.0 * 180 / (1280 * 720),
                    336.0 * 192 / (1280 * 720)},
        change_case{"a camera under grain", [] { return grained(0, 0, 1280, 720, 12, 1); },
                    [] { return grained(0, 0, 1280, 720, 12, 2); }, 0.99, 1},
        // Rows 0 to 359 reach into the 23rd row of blocks.
        change_case{"the next slide: a photo over the top half", [] { return page(1280, 720); },
                    [] {
                      plane p = page(1280, 720);
                      // Rows 352 to 359 fall in the block row that ends at 367, so 368 of 720 rows
                      // count, a share of about 0.511.
                      for (int y = 0; y < 360; ++y)
                        for (int x = 0; x < 1280; ++x) p.at(x, y) = 90;
                      return p;
                    },
                    23.0 * 16 / 720, 23.0 * 16 / 720},
        change_case{"a cursor: one small block", [] { return page(1280, 720); },
                    [] {
                      plane p = page(1280, 720);
                      // Columns 200 to 211 cross the block edge at 208 and rows 300 to 317 the one
                      // at 304, so four blocks are touched; the limits accept one to four.
                      for (int y = 300; y < 318; ++y)
                        for (int x = 200; x < 212; ++x) p.at(x, y) = 20;
                      return p;
                    },
                    16.0 * 16 / (1280 * 720), 4 * 16.0 * 16 / (1280 * 720)},
        change_case{"rows beyond the width are not the picture's", [] { return page(640, 360, 64); },
                    [] {
                      plane p = page(640, 360, 64);
                      // Each row is 640 + 64 = 704 samples long. Only the 64 padding samples go
                      // from 0 to 255, so a count that walked the whole stride would report a
                      // change.
                      for (int y = 0; y < 360; ++y)
                        for (int x = 640; x < 704; ++x) p.samples[static_cast<std::size_t>(y) * 704 + x] = 255;
                      return p;
                    },
                    0, 0},
        change_case{"a part block at an odd edge counts by its own area", [] { return page(100, 50); },
                    [] {
                      plane p = page(100, 50);
                      // The last block starts at column 96 and row 48 and keeps only 4 by 2
                      // samples, so it weighs 8 / 5000 = 0.0016, not 256 / 5000.
                      for (int y = 48; y < 50; ++y)
                        for (int x = 96; x < 100; ++x) p.at(x, y) = p.at(x, y) == 40 ? 235 : 40;
                      return p;
                    },
                    4.0 * 2 / (100 * 50), 4.0 * 2 / (100 * 50)},
        change_case{"another size changed everywhere", [] { return page(1280, 720); }, [] { return page(640, 360); },
                    1, 1}));

}  // namespace
}  // namespace quorvel::converter
