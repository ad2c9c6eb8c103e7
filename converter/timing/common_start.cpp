#include "common_start.hpp"

#include <cstring>

namespace quorvel::converter {
namespace {

constexpr AVRational microseconds{1, AV_TIME_BASE};

// When a track's first picture or sound is due, in microseconds: sound
// codecs stamp the samples their decoders drop at the start (Opus's
// pre-skip, AAC's priming) before the first one heard.
std::int64_t first_presented(const AVStream& stream) {
  if (stream.start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const std::int64_t start = av_rescale_q(stream.start_time, stream.time_base, microseconds);
  const AVCodecParameters& codec = *stream.codecpar;
  if (codec.codec_type != AVMEDIA_TYPE_AUDIO) return start;
  if (codec.initial_padding > 0 && codec.sample_rate > 0) {
    return start + av_rescale_q(codec.initial_padding, AVRational{1, codec.sample_rate}, microseconds);
  }
  constexpr int opus_head_size = 19;
  if (codec.codec_id == AV_CODEC_ID_OPUS && codec.extradata_size >= opus_head_size &&
      std::memcmp(codec.extradata, "OpusHead", 8) == 0) {
    const int pre_skip = codec.extradata[10] | codec.extradata[11] << 8;
    return start + av_rescale_q(pre_skip, AVRational{1, 48000}, microseconds);
  }
  return start;
}

}  // namespace

std::int64_t common_start(const AVFormatContext& input, std::initializer_list<int> tracks) {
  std::int64_t start = AV_NOPTS_VALUE;
  for (const int index : tracks) {
    if (index < 0) continue;
    const std::int64_t first = first_presented(*input.streams[index]);
    if (first != AV_NOPTS_VALUE && (start == AV_NOPTS_VALUE || first < start)) start = first;
  }
  if (start != AV_NOPTS_VALUE) return start;
  return input.start_time == AV_NOPTS_VALUE ? 0 : input.start_time;
}

}  // namespace quorvel::converter
