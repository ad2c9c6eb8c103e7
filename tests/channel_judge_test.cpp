// Two channels told apart as a browser's recordings give them: 20 ms
// pieces of a voice-like signal at 48 kHz, the right channel the left with
// some difference added.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

#include "channel_judge.hpp"

namespace quorvel::converter {
namespace {

constexpr int rate = 48000;
constexpr int piece = 960;

struct judge_case {
  const char* behaviour;
  double silent_seconds;  // digital silence first
  double seconds;         // then sound
  double difference;      // the right channel's difference, as a share of the signal
  // What the judge must report after the last piece. Both are checked in every row, so same has an
  // expected value even while settled is still false.
  bool settled;
  bool same;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the struct's raw bytes.
void PrintTo(const judge_case& c, std::ostream* out) { *out << c.behaviour; }

class channel_judge_table : public ::testing::TestWithParam<judge_case> {};

TEST_P(channel_judge_table, tells_equal_channels_from_stereo) {
  const auto& c = GetParam();
  channel_judge judge(rate);
  std::vector<float> left(piece), right(piece);
  // The cast drops any unfinished piece; 3.2 seconds give 3.2 * 48000 / 960 = 160 pieces, and 2
  // seconds give 100.
  const auto silent_pieces = static_cast<int>(c.silent_seconds * rate / piece);
  const auto sound_pieces = static_cast<int>(c.seconds * rate / piece);
  for (int k = 0; k < silent_pieces + sound_pieces; ++k) {
    for (int i = 0; i < piece; ++i) {
      // Time runs on across pieces, so the tones continue smoothly instead of restarting at each
      // border.
      const double t = static_cast<double>(k * piece + i) / rate;
      // A 220 Hz tone whose loudness swings with a 3 Hz sine, peaking at 0.3 at most.
      const double voice = k < silent_pieces ? 0 : 0.3 * std::sin(2 * std::numbers::pi * 220 * t) * std::sin(2 * std::numbers::pi * 3 * t);
      left[static_cast<std::size_t>(i)] = static_cast<float>(voice);
      // The added 1900 Hz tone keeps a steady level: a difference of 0.03 peaks at 0.009 beside
      // the voice's 0.3.
      right[static_cast<std::size_t>(i)] =
          static_cast<float>(voice + (k < silent_pieces ? 0 : c.difference * 0.3 * std::sin(2 * std::numbers::pi * 1900 * t)));
    }
    judge.add(left.data(), right.data(), piece);
  }
  EXPECT_EQ(judge.settled(), c.settled);
  EXPECT_EQ(judge.same(), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    cases, channel_judge_table,
    ::testing::Values(judge_case{"identical", 0, 3.2, 0, true, true},
                      judge_case{"what_a_codec_leaks", 0, 3.2, 1e-4, true, true},
                      judge_case{"a_voice_with_its_room", 0, 3.2, 0.03, true, false},
                      judge_case{"two_seconds_heard_is_too_few", 0, 2, 0, false, true},
                      judge_case{"silence_alone_says_nothing", 10, 0, 0, true, false},
                      judge_case{"silence_is_not_heard", 2, 2, 0, false, true},
                      judge_case{"stereo_after_silence", 2, 3.2, 0.5, true, false}),
    [](const ::testing::TestParamInfo<judge_case>& info) { return info.param.behaviour; });

}  // namespace
}  // namespace quorvel::converter
