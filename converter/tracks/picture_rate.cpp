#include "picture_rate.hpp"

#include <algorithm>
#include <cstdint>

#include "ffmpeg_support.hpp"

namespace quorvel::converter {

double opening_picture_rate(AVFormatContext& input, int video_index) {
  constexpr double span_looked_at = 60;  // seconds
  constexpr int most_packets = 60 * 240;  // a bound for a stream that lies about its times
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    input.streams[i]->discard = static_cast<int>(i) == video_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  const AVStream& stream = *input.streams[video_index];
  const double seconds_per_tick = av_q2d(stream.time_base);
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  int pictures = 0;
  const packet_ptr packet = make_packet();
  // Pictures may come out of order (B-frames): the span is from the earliest
  // time to the latest, and the scan ends once the earliest is a minute back.
  while (pictures < most_packets && av_read_frame(&input, packet.get()) >= 0) {
    const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const bool counted = packet->stream_index == video_index && at != AV_NOPTS_VALUE;
    av_packet_unref(packet.get());
    if (!counted) continue;
    if (pictures > 0 && static_cast<double>(av_sat_sub64(at, first)) * seconds_per_tick > span_looked_at) break;
    first = std::min(first, at);
    last = std::max(last, at);
    ++pictures;
  }
  if (pictures < 2 || last <= first) return 0;
  // n pictures cover n - 1 steps between them.
  return (pictures - 1) / (static_cast<double>(av_sat_sub64(last, first)) * seconds_per_tick);
}

}  // namespace quorvel::converter
