// The clock's start as tracks' first times give it: sound is due only after
// the samples its decoder drops.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "common_start.hpp"

namespace quorvel::converter {
namespace {

// A picture has no samples to drop, so its first time counts as it stands; the zero sample rate
// must therefore not be used as a divisor.
track_start picture(std::int64_t at) { return {at, 0, 0}; }
// An empty time means the track's start is unknown.
track_start sound(std::optional<std::int64_t> at, int dropped_samples, int sample_rate) {
  return {at, dropped_samples, sample_rate};
}

struct start_case {
  const char* behaviour;
  std::vector<track_start> tracks;
  std::int64_t file_start;
  std::int64_t expected;
};

void PrintTo(const start_case& c, std::ostream* out) { *out << c.behaviour; }

class common_start_table : public ::testing::TestWithParam<start_case> {};

TEST_P(common_start_table, is_the_earliest_first_picture_or_sound) {
  const auto& c = GetParam();
  EXPECT_EQ(common_start(c.tracks, c.file_start), c.expected);
}

// The delay is dropped samples over sample rate, in microseconds: 312 / 48000 gives 6500, 1024 /
// 44100 gives 23219.95 and so 23220, and 1 / 16000 gives 62.5 and so 63. With 1024 samples at 48
// kHz sound is due at 21333, after the picture at 20000, which wins. A stamp of -6500 plus 6500
// lands on 0. Near INT64_MAX the sum must stop at the limit rather than overflow.
INSTANTIATE_TEST_SUITE_P(
    cases, common_start_table,
    ::testing::Values(
        start_case{"a_picture_track_alone", {picture(40'000)}, 0, 40'000},
        start_case{"opus_pre_skip_delays_the_sound", {sound(0, 312, 48'000)}, 0, 6'500},
        start_case{"priming_rounds_to_the_nearest_microsecond", {sound(0, 1024, 44'100)}, 0, 23'220},
        start_case{"half_a_microsecond_rounds_up", {sound(0, 1, 16'000)}, 0, 63},
        start_case{"sound_after_its_priming_comes_after_the_pictures", {picture(20'000), sound(0, 1024, 48'000)}, 0,
                   20'000},
        start_case{"sound_stamped_before_its_pre_skip", {picture(20'000), sound(-6'500, 312, 48'000)}, 0, 0},
        start_case{"an_unknown_track_is_passed_over", {sound(std::nullopt, 0, 0), picture(30'000)}, 0, 30'000},
        start_case{"no_track_known_keeps_the_file_start", {sound(std::nullopt, 312, 48'000)}, 1'000, 1'000},
        start_case{"a_damaged_time_saturates", {sound(INT64_MAX - 10, 312, 48'000)}, 0, INT64_MAX}),
    [](const ::testing::TestParamInfo<start_case>& info) { return info.param.behaviour; });

}  // namespace
}  // namespace quorvel::converter
