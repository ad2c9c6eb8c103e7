/*
 * Measures the colours a viewer would see in a video by decoding it, converting its pictures to
 * RGB and averaging vertical bands. read_colours() feeds the decoded pictures to a reader, which
 * picks the range and matrix from either the picture or the container, converts with swscale and
 * adds up band means. The sums are divided by the number of pictures at the end, so the same file
 * read with both label sources shows whether the labels agree.
 */
#include "colour_probe.hpp"

#include "ffmpeg_support.hpp"
#include "picture_reader.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <stdexcept>

namespace quorvel::testing {
namespace {

using namespace quorvel::converter;

// Any other matrix, an unspecified one included, is read as BT.601.
int swscale_matrix(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
  }
}

// The YUVJ420P format means full range in itself, so it counts as full even if the range label
// says otherwise.
bool is_full(const AVFrame& picture, AVColorRange range) {
  return range == AVCOL_RANGE_JPEG || picture.format == AV_PIX_FMT_YUVJ420P;
}

// To RGB by the given labels. The range goes in before the context is
// initialised, as swscale only honours it reliably then.
frame_ptr to_rgb(const AVFrame& picture, bool full_range, AVColorSpace matrix) {
  scaler context(sws_alloc_context());
  // YUVJ420P has the same layout as YUV420P; swapping it leaves the range to be set by src_range
  // alone.
  const AVPixelFormat format =
      picture.format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : static_cast<AVPixelFormat>(picture.format);
  av_opt_set_int(context.get(), "srcw", picture.width, 0);
  av_opt_set_int(context.get(), "srch", picture.height, 0);
  av_opt_set_int(context.get(), "src_format", format, 0);
  av_opt_set_int(context.get(), "dstw", picture.width, 0);
  av_opt_set_int(context.get(), "dsth", picture.height, 0);
  av_opt_set_int(context.get(), "dst_format", AV_PIX_FMT_RGB24, 0);
  av_opt_set_int(context.get(), "src_range", full_range, 0);
  av_opt_set_int(context.get(), "dst_range", 1, 0);
  av_opt_set_int(context.get(), "sws_flags", SWS_POINT | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, 0);
  if (sws_init_context(context.get(), nullptr, nullptr) < 0) throw std::runtime_error("cannot read the picture as RGB");
  const int* coefficients = sws_getCoefficients(swscale_matrix(matrix));
  // Source and destination share the coefficients, the output is full range, brightness is 0, and
  // contrast and saturation are 1 << 16, which is 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(context.get(), coefficients, full_range, coefficients, 1, 0, 1 << 16, 1 << 16);
  frame_ptr rgb = make_frame();
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = picture.width;
  rgb->height = picture.height;
  // The buffer's size is worked out from the format, width and height, so they must be set first.
  if (av_frame_get_buffer(rgb.get(), 0) < 0) throw std::bad_alloc();
  sws_scale(context.get(), picture.data, picture.linesize, 0, picture.height, rgb->data, rgb->linesize);
  return rgb;
}

// Accumulates over the pictures: `bands` in the reading holds sums of means until read_colours()
// divides them. `track` is borrowed from the stream and must be set before take() runs.
struct reader {
  int bands;
  bool by_container;
  const AVCodecParameters* track;
  colour_reading reading;
  int pictures = 0;

  void take(const AVFrame& picture) {
    if (pictures++ == 0) {
      reading.picture_range = av_color_range_name(is_full(picture, picture.color_range) ? AVCOL_RANGE_JPEG
                                                                                          : picture.color_range);
      reading.picture_matrix = av_color_space_name(picture.colorspace);
      reading.bands.assign(static_cast<std::size_t>(bands), {0, 0, 0});
    }
    const bool full = is_full(picture, by_container ? track->color_range : picture.color_range);
    const frame_ptr rgb = to_rgb(picture, full, by_container ? track->color_space : picture.colorspace);
    // A band's edges blur in the codec; its middle half is read.
    const int band_width = picture.width / bands;
    for (int band = 0; band < bands; ++band) {
      std::array<double, 3> sum{};
      int count = 0;
      for (int y = picture.height / 4; y < picture.height * 3 / 4; ++y) {
        for (int x = band * band_width + band_width / 4; x < (band + 1) * band_width - band_width / 4; ++x) {
          // Rows are linesize bytes apart, which can be more than width * 3 because of padding.
          const std::uint8_t* pixel = rgb->data[0] + y * rgb->linesize[0] + x * 3;
          for (int c = 0; c < 3; ++c) sum[c] += pixel[c];
          ++count;
        }
      }
      // Needs bands at least one pixel wide and a picture at least two rows high, so that count is
      // not zero.
      for (int c = 0; c < 3; ++c) reading.bands[band][c] += sum[c] / count;
    }
  }
};

}  // namespace

colour_reading read_colours(const std::filesystem::path& file, int bands, bool by_container) {
  reader read{bands, by_container, nullptr, {}};
  read_pictures(file, [&read](const AVStream& stream, const AVFrame& picture) {
    if (read.track == nullptr) {
      read.track = stream.codecpar;
      read.reading.track_range = av_color_range_name(stream.codecpar->color_range);
      read.reading.track_matrix = av_color_space_name(stream.codecpar->color_space);
    }
    read.take(picture);
  });
  if (read.pictures == 0) throw std::runtime_error(utf8_from_native(file.native()) + " has no picture");
  // Each picture added one mean per band, so pictures weigh equally. The check above rules out a
  // division by zero.
  for (auto& band : read.reading.bands) {
    for (double& channel : band) channel /= read.pictures;
  }
  return read.reading;
}

}  // namespace quorvel::testing
