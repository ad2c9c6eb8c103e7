/*
 * Decodes one video track and feeds the share changed between neighbouring pictures to
 * opening_median, until that settles, reading ends or a picture has no 8-bit luma plane. The
 * input's read position moves and its other streams stay discarded, so a caller that needs them
 * afterwards has to restore both.
 */
#include "opening_change.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "decoding.hpp"
#include "opening_median.hpp"
#include "picture_change.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace quorvel::converter {
namespace {

// Two seconds at a camera's rate: past the first pictures, where a
// recorder is still sharpening a still page.
constexpr std::size_t pictures_compared = 60;

// The luma plane of 8-bit YUV; none for other kinds (RGB, deeper samples).
std::optional<luma_plane> luma_of(const AVFrame& frame) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (format == nullptr || format->nb_components < 3 || (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
      (format->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 || format->comp[0].depth != 8) {
    return std::nullopt;
  }
  return luma_plane{frame.data[0], frame.linesize[0], frame.width, frame.height};
}

}  // namespace

double opening_change(AVFormatContext& input, int video_index, const native_string& file, int threads,
                      double deciding) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    input.streams[i]->discard = static_cast<int>(i) == video_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  track_decoder decoder(input.streams[video_index], file, "video", threads);
  opening_median shares(deciding, pictures_compared);
  frame_ptr previous = make_frame();
  bool readable = true;
  const auto compare = [&](AVFrame* picture) {
    // One packet, or the final drain, can give several pictures, so pictures arriving after the
    // answer is known are ignored here.
    if (!readable || shares.settled()) return;
    const auto after = luma_of(*picture);
    if (!after) {
      readable = false;
      return;
    }
    // Only pictures that passed luma_of are kept in `previous`, so its plane is dereferenced
    // unchecked.
    if (previous->data[0] != nullptr) shares.add(changed_share(*luma_of(*previous), *after));
    av_frame_unref(previous.get());
    check(av_frame_ref(previous.get(), picture), file, "cannot hold a picture");
  };
  const packet_ptr packet = make_packet();
  while (readable && !shares.settled() && av_read_frame(&input, packet.get()) >= 0) {
    if (packet->stream_index == video_index) decoder.send(packet.get(), compare);
    av_packet_unref(packet.get());
  }
  // Frame threads and reordering hold pictures back; a short video gives its last ones only when
  // drained.
  if (readable && !shares.settled()) decoder.send(nullptr, compare);
  if (!readable || shares.empty()) return 1;
  return shares.median();
}

}  // namespace quorvel::converter
