/*
 * Settles a picture's range, matrix, primaries and transfer, each from the first source with a
 * usable value: picture, container, then a default. The matrix comes before primaries and
 * transfer, whose defaults follow it.
 */
#include "picture_colour.hpp"

namespace quorvel::converter {
namespace {

bool known(AVColorRange range) { return range == AVCOL_RANGE_MPEG || range == AVCOL_RANGE_JPEG; }
// RGB counts as unknown, so that an RGB picture gets a YUV matrix from the container or its size.
bool known(AVColorSpace matrix) {
  return matrix != AVCOL_SPC_UNSPECIFIED && matrix != AVCOL_SPC_RESERVED && matrix != AVCOL_SPC_RGB;
}
bool known(AVColorPrimaries primaries) {
  return primaries != AVCOL_PRI_UNSPECIFIED && primaries != AVCOL_PRI_RESERVED && primaries != AVCOL_PRI_RESERVED0;
}
bool known(AVColorTransferCharacteristic transfer) {
  return transfer != AVCOL_TRC_UNSPECIFIED && transfer != AVCOL_TRC_RESERVED && transfer != AVCOL_TRC_RESERVED0;
}

template <typename Value>
Value first_known(Value preferred, Value other, Value otherwise) {
  return known(preferred) ? preferred : known(other) ? other : otherwise;
}

// The YUVJ formats mean full range by themselves, whatever the range field says.
AVColorRange range_of(const AVFrame& picture) {
  switch (picture.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P: return AVCOL_RANGE_JPEG;
    default: return picture.color_range;
  }
}

}  // namespace

picture_colour colour_of(const AVCodecParameters& container, const AVFrame& picture) {
  // VP8's stream has no colour description: FFmpeg's decoder states
  // limited range and BT.601 on every picture whatever the encoder used
  // (browsers write full range, BT.709, and say so in the container).
  const bool stream_knows = container.codec_id != AV_CODEC_ID_VP8;
  // For VP8 the container goes first, and the picture's own value serves only where the container
  // has none.
  const auto pick = [stream_knows](auto own, auto declared, auto otherwise) {
    return stream_knows ? first_known(own, declared, otherwise) : first_known(declared, own, otherwise);
  };
  picture_colour colour;
  colour.full_range = pick(range_of(picture), container.color_range, AVCOL_RANGE_MPEG) == AVCOL_RANGE_JPEG;
  // With neither source known, 720 rows give BT.709 and 719 give SMPTE 170M.
  colour.matrix = pick(picture.colorspace, container.color_space,
                       picture.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M);
  // Goes by the matrix settled above, not the height: a 480-row picture declared BT.709 also
  // defaults to BT.709 primaries and transfer.
  const bool is_hd = colour.matrix == AVCOL_SPC_BT709;
  colour.primaries =
      pick(picture.color_primaries, container.color_primaries, is_hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M);
  colour.transfer = pick(picture.color_trc, container.color_trc, is_hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M);
  return colour;
}

}  // namespace quorvel::converter
