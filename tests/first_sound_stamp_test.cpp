// The first sound packet's stamp, where its decoder drops samples first:
// moved back only where the stamps after it, exactly their samples apart,
// say it names its first sample heard.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "first_sound_stamp.hpp"

namespace quorvel::converter {
namespace {

constexpr std::int64_t ms = 1000;
constexpr int opus_pre_skip = 312;  // 6.5 ms at 48 kHz

// 20 ms Opus packets from `first` on, the later ones from `second` on, stamped
// on a 1 ms clock as Matroska rounds them; `jitter` is added to each later
// stamp in turn. A picture between every two.
std::vector<packet_record> opus(std::int64_t first, std::int64_t second, std::vector<std::int64_t> jitter = {0}) {
  std::vector<packet_record> packets;
  for (int i = 0; i < 20; ++i) {
    packet_record sound;
    sound.track = packet_record::sound;
    sound.stamped = true;
    sound.samples = 960;
    sound.sample_rate = 48000;
    const std::int64_t exact = i == 0 ? first : second + (i - 1) * 20 * ms + jitter[i % jitter.size()];
    sound.at = (exact + (exact >= 0 ? ms / 2 : -ms / 2)) / ms * ms;
    packets.push_back(sound);
    if (i % 2 == 0) {
      packet_record picture;
      picture.track = packet_record::pictures;
      picture.stamped = true;
      picture.at = i * 20 * ms;
      packets.push_back(picture);
    }
  }
  return packets;
}

struct first_stamp_case {
  const char* behaviour;
  std::vector<packet_record> packets;
  int dropped_samples;
  std::int64_t expected;  // the first sound packet's stamp afterwards
};

void PrintTo(const first_stamp_case& c, std::ostream* out) { *out << c.behaviour; }

class first_sound_stamp_table : public ::testing::TestWithParam<first_stamp_case> {};

TEST_P(first_sound_stamp_table, names_the_first_decoded_sample) {
  auto c = GetParam();
  const std::vector<packet_record> before = c.packets;
  stamp_first_sound_as_decoded(c.packets, {std::nullopt, c.dropped_samples, 48000});
  std::size_t first_sound = 0;
  while (c.packets[first_sound].track != packet_record::sound) ++first_sound;
  EXPECT_EQ(c.packets[first_sound].at, c.expected);
  for (std::size_t i = 0; i < c.packets.size(); ++i) {
    if (i != first_sound) {
      EXPECT_EQ(c.packets[i].at, before[i].at) << "record " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, first_sound_stamp_table,
    ::testing::Values(
        // GStreamer, sound from 0.7 s: the first packet at its first sample
        // heard, the next 13.5 ms on.
        first_stamp_case{"stamped_at_its_first_sample_heard", opus(700 * ms, 713'500), opus_pre_skip, 693'500},
        // FFmpeg's reading of most writers: the codec delay before zero.
        first_stamp_case{"stamped_before_zero_by_the_codec_delay", opus(-6'500, 13'500), opus_pre_skip, -7 * ms},
        // A browser's: no codec delay stated, the pre-skip inside the first 20 ms.
        first_stamp_case{"stamped_at_zero_without_a_codec_delay", opus(0, 20 * ms), opus_pre_skip, 0},
        first_stamp_case{"nothing_dropped_nothing_to_tell", opus(700 * ms, 713'500), 0, 700 * ms},
        // The second stamp as if heard, but the stamps jitter: they tell nothing.
        first_stamp_case{"one_jittering_stamp_does_not_decide", opus(0, 20 * ms, {0, -7 * ms, 3 * ms, -2 * ms}),
                         opus_pre_skip, 0},
        // A first stamp seconds off is damage, for the plan to judge.
        first_stamp_case{"a_damaged_first_stamp_stays", opus(5'000 * ms, 20 * ms), opus_pre_skip, 5'000 * ms}),
    [](const ::testing::TestParamInfo<first_stamp_case>& info) { return info.param.behaviour; });

}  // namespace
}  // namespace quorvel::converter
