#pragma once

#include "ffmpeg_support.hpp"

namespace quorvel::converter {

// How a picture's samples are read (range, matrix) and the primaries and
// transfer that go with them in the output's tags.
struct picture_colour {
  bool full_range = false;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

// From the best evidence: the picture's own values where its decoder reads
// them from the stream, the container's (Matroska's Colour) where the
// decoder cannot know or says nothing, else what players assume for the
// picture's size.
picture_colour colour_of(const AVCodecParameters& container, const AVFrame& picture);

}  // namespace quorvel::converter
