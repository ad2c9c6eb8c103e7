#include "packet_survey.hpp"

#include "ffmpeg_support.hpp"
#include "interrupts.hpp"

namespace quorvel::converter {

std::vector<packet_record> survey_packets(AVFormatContext& input, int video_index, int audio_index) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const int index = static_cast<int>(i);
    input.streams[i]->discard = index == video_index || index == audio_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  constexpr AVRational microseconds{1, AV_TIME_BASE};
  std::vector<packet_record> packets;
  const packet_ptr packet = make_packet();
  while (pending_interrupt() == 0 && av_read_frame(&input, packet.get()) >= 0) {
    const int index = packet->stream_index;
    if (index == video_index || index == audio_index) {
      const AVStream& stream = *input.streams[index];
      const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      packet_record record;
      record.track = index == video_index ? packet_record::pictures : packet_record::sound;
      // Rescaling answers AV_NOPTS_VALUE for a time it cannot hold.
      const std::int64_t stamped = at == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(at, stream.time_base, microseconds);
      record.stamped = stamped != AV_NOPTS_VALUE;
      record.at = record.stamped ? stamped : 0;
      record.duration = packet->duration > 0 ? av_rescale_q(packet->duration, stream.time_base, microseconds) : 0;
      record.size = packet->size;
      record.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      packets.push_back(record);
    }
    av_packet_unref(packet.get());
  }
  return packets;
}

}  // namespace quorvel::converter
