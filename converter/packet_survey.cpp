#include "packet_survey.hpp"

#include "ffmpeg_support.hpp"
#include "first_sound_stamp.hpp"
#include "interrupts.hpp"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavutil/intreadwrite.h>
}

#include <memory>

namespace quorvel::converter {

namespace {
constexpr AVRational microseconds{1, AV_TIME_BASE};

struct vorbis_parser_free {
  void operator()(AVVorbisParseContext* parser) const { av_vorbis_parse_free(&parser); }
};
using vorbis_parser_ptr = std::unique_ptr<AVVorbisParseContext, vorbis_parser_free>;

// An Opus packet's samples at 48 kHz, from its table of contents: the
// frame length its configuration names, times the frames it holds.
int opus_samples(const AVPacket& packet) {
  if (packet.size < 1) return 0;
  const int toc = packet.data[0];
  const int config = toc >> 3;
  // In 48 kHz samples: SILK 10/20/40/60 ms, hybrid 10/20 ms, CELT 2.5/5/10/20 ms.
  const int frame = config < 12   ? std::array{480, 960, 1920, 2880}[config & 3]
                    : config < 16 ? std::array{480, 960}[config & 1]
                                  : std::array{120, 240, 480, 960}[config & 3];
  int frames = 1;
  if ((toc & 3) == 1 || (toc & 3) == 2) frames = 2;
  if ((toc & 3) == 3) {
    if (packet.size < 2) return 0;
    frames = packet.data[1] & 0x3f;
  }
  return frame * frames;
}

// A FLAC frame's block size, from its header.
int flac_samples(const AVPacket& packet) {
  const std::uint8_t* data = packet.data;
  if (packet.size < 5 || data[0] != 0xff || (data[1] & 0xfe) != 0xf8) return 0;
  const int code = data[2] >> 4;
  if (code == 1) return 192;
  if (code >= 2 && code <= 5) return 576 << (code - 2);
  if (code >= 8) return 256 << (code - 8);
  if (code != 6 && code != 7) return 0;
  // The block size follows the frame or sample number, coded as UTF-8 is.
  int ones = 0;
  while (ones < 8 && (data[4] & (0x80 >> ones)) != 0) ++ones;
  if (ones == 1 || ones == 8) return 0;
  const int at = 4 + std::max(ones, 1);
  if (code == 6) return at < packet.size ? data[at] + 1 : 0;
  return at + 1 < packet.size ? (data[at] << 8 | data[at + 1]) + 1 : 0;
}

// The samples a sound packet decodes to, read without decoding it (0 when
// its codec does not tell).
int samples_of(const AVCodecParameters& codec, AVVorbisParseContext* vorbis, const AVPacket& packet) {
  switch (codec.codec_id) {
    case AV_CODEC_ID_OPUS:
      return opus_samples(packet);
    case AV_CODEC_ID_VORBIS:
      return vorbis != nullptr ? std::max(0, av_vorbis_parse_frame(vorbis, packet.data, packet.size)) : 0;
    case AV_CODEC_ID_FLAC:
      return flac_samples(packet);
    default:
      // Constant frame sizes (AAC, MP3, AC-3) and PCM's bytes.
      return std::max(0, av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(&codec), packet.size));
  }
}

// The rate those samples are counted at.
int counting_rate(const AVCodecParameters& codec) {
  return codec.codec_id == AV_CODEC_ID_OPUS ? 48000 : codec.sample_rate;
}
}  // namespace

std::optional<std::int64_t> stamp_of(const AVStream& stream, const AVPacket& packet) {
  const std::int64_t at = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (at == AV_NOPTS_VALUE) return std::nullopt;
  // Rescaling answers AV_NOPTS_VALUE for a time it cannot hold.
  const std::int64_t rescaled = av_rescale_q(at, stream.time_base, microseconds);
  if (rescaled == AV_NOPTS_VALUE) return std::nullopt;
  return rescaled;
}

track_start dropped_at_start(const AVCodecParameters& codec) {
  track_start track;
  constexpr int opus_head_size = 19;
  if (codec.initial_padding > 0 && codec.sample_rate > 0) {
    track.dropped_samples = codec.initial_padding;
    track.sample_rate = codec.sample_rate;
  } else if (codec.codec_id == AV_CODEC_ID_OPUS && codec.extradata_size >= opus_head_size &&
             std::memcmp(codec.extradata, "OpusHead", 8) == 0) {
    track.dropped_samples = codec.extradata[10] | codec.extradata[11] << 8;
    track.sample_rate = 48000;
  }
  return track;
}

std::vector<packet_record> survey_packets(AVFormatContext& input, int video_index, int audio_index) {
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const int index = static_cast<int>(i);
    input.streams[i]->discard = index == video_index || index == audio_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  std::vector<packet_record> packets;
  vorbis_parser_ptr vorbis;
  if (audio_index >= 0) {
    const AVCodecParameters& codec = *input.streams[audio_index]->codecpar;
    if (codec.codec_id == AV_CODEC_ID_VORBIS && codec.extradata != nullptr) {
      vorbis.reset(av_vorbis_parse_init(codec.extradata, codec.extradata_size));
    }
  }
  const packet_ptr packet = make_packet();
  while (pending_interrupt() == 0 && av_read_frame(&input, packet.get()) >= 0) {
    const int index = packet->stream_index;
    if (index == video_index || index == audio_index) {
      const AVStream& stream = *input.streams[index];
      packet_record record;
      record.track = index == video_index ? packet_record::pictures : packet_record::sound;
      const std::optional<std::int64_t> stamped = stamp_of(stream, *packet);
      record.stamped = stamped.has_value();
      record.at = stamped.value_or(0);
      record.duration = packet->duration > 0 ? av_rescale_q(packet->duration, stream.time_base, microseconds) : 0;
      // The last sound packet may carry samples that are not played (Opus's
      // end padding): the sound ends where its last sample is heard.
      std::size_t side_size = 0;
      const std::uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &side_size);
      const int rate = stream.codecpar->sample_rate;
      const std::int64_t not_played = skip != nullptr && side_size >= 8 ? AV_RL32(skip + 4) : 0;
      if (not_played > 0 && rate > 0 && record.duration > 0) {
        record.duration = std::max<std::int64_t>(0, record.duration - av_rescale(not_played, AV_TIME_BASE, rate));
      }
      if (record.track == packet_record::sound) {
        // Skipped samples are counted at the stream's rate.
        const int counted_at = counting_rate(*stream.codecpar);
        const std::int64_t samples = samples_of(*stream.codecpar, vorbis.get(), *packet);
        const std::int64_t skipped = rate > 0 ? av_rescale(not_played, counted_at, rate) : 0;
        if (samples > 0 && counted_at > 0) {
          record.samples = static_cast<std::int32_t>(std::max<std::int64_t>(0, samples - skipped));
          record.sample_rate = counted_at;
        }
        record.trimmed = not_played > 0;
      }
      record.size = packet->size;
      record.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      packets.push_back(record);
    }
    av_packet_unref(packet.get());
  }
  if (audio_index >= 0) stamp_first_sound_as_decoded(packets, dropped_at_start(*input.streams[audio_index]->codecpar));
  return packets;
}

}  // namespace quorvel::converter
