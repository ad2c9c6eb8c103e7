/*
 * Measures each decoded picture by its luma alone. shape_of counts the non-black and the white
 * pixels of every row and column, and span turns the counts into boxes. The content box then tells
 * where to look for the corner blocks and which pixels are bars.
 */
#include "shape_probe.hpp"

#include "picture_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// Limited-range luma: black 16, the ground about 85, the corner blocks
// about 153, white 235.
bool not_black(int luma) { return luma > 48; }
bool white(int luma) { return luma > 200; }
bool corner_grey(double luma) { return luma > 120 && luma < 185; }

// The span of rows or columns whose count reaches half the largest count:
// a coding artefact or a blurred edge moves it by a pixel, not to the edge.
pixel_box span(const std::vector<int>& columns, const std::vector<int>& rows) {
  // With counts 0, 1, 40, 80, 78, 2 the largest is 80, so those from 40 up reach half: from is 2
  // and length is 3.
  const auto first_last = [](const std::vector<int>& counts, int& from, int& length) {
    const int most = *std::max_element(counts.begin(), counts.end());
    // With no pixel counted, every row would reach half of 0 and the box would fill the picture;
    // it stays empty instead.
    if (most == 0) return;
    const auto reaches = [most](int count) { return 2 * count >= most; };
    const auto first = std::find_if(counts.begin(), counts.end(), reaches);
    const auto last = std::find_if(counts.rbegin(), counts.rend(), reaches);
    from = static_cast<int>(first - counts.begin());
    // The reverse iterator's distance to rend is the last index plus one.
    length = static_cast<int>(counts.rend() - last) - from;
  };
  pixel_box box;
  first_last(columns, box.x, box.width);
  first_last(rows, box.y, box.height);
  return box;
}

picture_shape shape_of(const AVFrame& picture) {
  if (picture.format != AV_PIX_FMT_YUV420P && picture.format != AV_PIX_FMT_YUVJ420P) {
    throw std::runtime_error("the shape probe reads 8-bit 4:2:0 pictures only");
  }
  const auto luma = [&picture](int x, int y) { return static_cast<int>(picture.data[0][y * picture.linesize[0] + x]); };
  const auto box_of = [&](const std::function<bool(int)>& counted) {
    std::vector<int> columns(static_cast<std::size_t>(picture.width)), rows(static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        if (counted(luma(x, y))) {
          ++columns[static_cast<std::size_t>(x)];
          ++rows[static_cast<std::size_t>(y)];
        }
      }
    }
    return span(columns, rows);
  };
  // corners and bars start at the values they keep when the content is too small or fills the
  // picture.
  picture_shape shape{picture.width, picture.height, box_of(not_black), box_of(white), false, -1};
  // The mean of a small block just inside each corner of the content.
  const auto block_at = [&](int left, int top) {
    double sum = 0;
    for (int y = top; y < top + 6; ++y) {
      for (int x = left; x < left + 6; ++x) sum += luma(x, y);
    }
    return sum / 36;
  };
  const pixel_box& c = shape.content;
  // Above 20 pixels, the 6-pixel blocks at opposite edges cannot overlap.
  if (c.width > 20 && c.height > 20) {
    // Leaves 4 pixels to the far edge, as on the near side: content 100 wide from 0 puts the right
    // block at 90 to 95.
    const int right = c.x + c.width - 10, bottom = c.y + c.height - 10;
    shape.corners = corner_grey(block_at(c.x + 4, c.y + 4)) && corner_grey(block_at(right, c.y + 4)) &&
                    corner_grey(block_at(c.x + 4, bottom)) && corner_grey(block_at(right, bottom));
  }
  double outside = 0;
  int counted = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (x < c.x || x >= c.x + c.width || y < c.y || y >= c.y + c.height) {
        outside += luma(x, y);
        ++counted;
      }
    }
  }
  if (counted > 0) shape.bars = outside / counted;
  return shape;
}

}  // namespace

std::vector<picture_shape> read_shapes(const std::filesystem::path& file) {
  std::vector<picture_shape> shapes;
  // Measured inside the callback, since read_pictures releases the picture right after it.
  read_pictures(file, [&shapes](const AVStream&, const AVFrame& picture) { shapes.push_back(shape_of(picture)); });
  return shapes;
}

}  // namespace quorvel::testing
