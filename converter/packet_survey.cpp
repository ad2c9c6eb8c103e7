/*
 * Reads the input through once and turns each packet of the two chosen streams into a record in
 * microseconds, in the order the demuxer delivers them. The read position and the streams' discard
 * settings stay changed afterwards, so the input has to be rewound or reopened before it is read
 * again.
 */
#include "packet_survey.hpp"

#include "ffmpeg_support.hpp"
#include "interrupts.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace quorvel::converter {

namespace {
constexpr AVRational microseconds{1, AV_TIME_BASE};
}  // namespace

std::optional<std::int64_t> stamp_of(const AVStream& stream, const AVPacket& packet) {
  const std::int64_t at = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (at == AV_NOPTS_VALUE) return std::nullopt;
  // Rescaling answers AV_NOPTS_VALUE for a time it cannot hold.
  const std::int64_t rescaled = av_rescale_q(at, stream.time_base, microseconds);
  if (rescaled == AV_NOPTS_VALUE) return std::nullopt;
  return rescaled;
}

std::vector<packet_record> survey_packets(AVFormatContext& input, int video_index, int audio_index) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const int index = static_cast<int>(i);
    // A negative index matches no stream, so it can stand for a missing track.
    input.streams[i]->discard = index == video_index || index == audio_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  std::vector<packet_record> packets;
  const packet_ptr packet = make_packet();
  // An interrupt or a read error ends the loop just as the end of the file does, and the records
  // gathered so far are returned.
  while (pending_interrupt() == 0 && av_read_frame(&input, packet.get()) >= 0) {
    const int index = packet->stream_index;
    if (index == video_index || index == audio_index) {
      const AVStream& stream = *input.streams[index];
      packet_record record;
      record.track = index == video_index ? packet_record::pictures : packet_record::sound;
      const std::optional<std::int64_t> stamped = stamp_of(stream, *packet);
      record.stamped = stamped.has_value();
      // An unstamped packet gets 0, which is also a possible real time: `stamped` tells the two
      // apart.
      record.at = stamped.value_or(0);
      record.duration = packet->duration > 0 ? av_rescale_q(packet->duration, stream.time_base, microseconds) : 0;
      // The last sound packet may carry samples that are not played (Opus's
      // end padding): the sound ends where its last sample is heard.
      std::size_t side_size = 0;
      const std::uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &side_size);
      const int rate = stream.codecpar->sample_rate;
      if (skip != nullptr && side_size >= 8 && rate > 0 && record.duration > 0) {
        // The second little-endian word counts the samples dropped at the end: 312 at 48000 Hz are
        // 6500 microseconds, so a packet of 20000 lasts 13500.
        const std::int64_t not_played = AV_RL32(skip + 4);
        record.duration = std::max<std::int64_t>(0, record.duration - av_rescale(not_played, AV_TIME_BASE, rate));
      }
      record.size = packet->size;
      record.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      packets.push_back(record);
    }
    av_packet_unref(packet.get());
  }
  return packets;
}

}  // namespace quorvel::converter
