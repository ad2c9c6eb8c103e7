// How sound follows its timestamps, played through at 48 kHz in 20 ms
// pieces: where each piece lands against where it belongs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sound_timing.hpp"

namespace quorvel::converter {
namespace {

constexpr int rate = 48000;
constexpr int piece = 960;

struct heard {
  int silences = 0;
  std::int64_t silence = 0;
  int cuts = 0;
  std::int64_t cut = 0;
  double worst_ms = 0;  // how far any piece landed from where it belongs
  double largest_stretch = 0;
  // The same once the first 10 s have shown how the stamps go.
  double settled_worst_ms = 0;
  double settled_largest_stretch = 0;
};

// `belongs(k)`: where piece k belongs, in seconds; `stamp(k)`: its
// timestamp in seconds; `afresh_at`: the piece another recording starts with.
heard play(int pieces, const std::function<double(int)>& belongs, const std::function<double(int)>& stamp,
           int afresh_at = -1) {
  sound_timing timing(rate);
  heard out;
  double unstretched = 0, landing = 0;
  std::vector<std::pair<int, double>> waiting;  // pieces held back, with their stretch
  const auto land = [&](int k, double stretch) {
    const double off_ms = std::abs(landing / rate - belongs(k)) * 1000;
    out.worst_ms = std::max(out.worst_ms, off_ms);
    out.largest_stretch = std::max(out.largest_stretch, std::abs(stretch));
    if (k >= 500) {
      out.settled_worst_ms = std::max(out.settled_worst_ms, off_ms);
      out.settled_largest_stretch = std::max(out.settled_largest_stretch, std::abs(stretch));
    }
    landing += piece * (1 + stretch);
  };
  const auto land_waiting = [&] {
    for (const auto& [k, stretch] : waiting) land(k, stretch);
    waiting.clear();
  };
  for (int k = 0; k < pieces; ++k) {
    const double held = static_cast<double>(waiting.size()) * piece;
    const auto next = timing.follow(std::llround(stamp(k) * rate), unstretched, landing + held, k == afresh_at);
    if (k > 0 && next.silence > 0) {
      ++out.silences;
      out.silence += next.silence;
    }
    if (k > 0 && next.cut > 0) {
      ++out.cuts;
      out.cut += next.cut;
    }
    if (next.waiting <= 1 && !next.before_waiting) land_waiting();
    unstretched += static_cast<double>(next.silence - next.cut);
    landing += static_cast<double>(next.silence - next.cut);
    if (next.before_waiting) land_waiting();
    if (next.waiting > 0) {
      waiting.emplace_back(k, next.stretch);
    } else {
      land(k, next.stretch);
    }
    unstretched += piece;
  }
  land_waiting();
  return out;
}

// The sample count says piece k starts at k * 20 ms; a device clock that
// runs `drift` slow or fast against the stamps moves where it belongs.
std::function<double(int)> drifting(double drift) {
  return [drift](int k) { return k * (static_cast<double>(piece) / rate) * (1 + drift); };
}

TEST(sound_timing, drift_and_jitter_are_absorbed_without_silence_or_cuts) {
  struct example {
    std::string what;
    int pieces;
    double drift;
    double jitter_ms;
    double within_ms;          // anywhere: the first stamp alone cannot tell its jitter
    double settled_within_ms;  // after 10 s
  };
  const std::vector<example> examples = {
      {"steady", 3000, 0, 0, 1, 1},
      {"+0.3 % for 3 minutes", 9000, 0.003, 0, 25, 5},
      {"-0.3 % for 3 minutes", 9000, -0.003, 0, 25, 5},
      {"+300 ppm for 30 minutes", 90000, 0.0003, 0, 5, 2},
      {"-150 ppm for 30 minutes", 90000, -0.00015, 0, 5, 2},
      {"stamps jittering by 15 ms", 9000, 0, 15, 20, 3},
      {"stamps jittering by 20 ms with +0.3 %", 9000, 0.003, 20, 25, 5},
      // Where the sound lands stays within the hole threshold throughout.
      {"+1.5 % for 2 minutes", 6000, 0.015, 0, sound_timing::hole_seconds * 1000, 2},
      {"-1.5 % for 2 minutes", 6000, -0.015, 0, sound_timing::hole_seconds * 1000, 2},
      {"-1.5 % with stamps jittering by 20 ms", 6000, -0.015, 20, 35, 5},
      // 44.1 kHz labelled 48 kHz, and the other way round.
      {"44.1 kHz labelled 48 kHz", 6000, 48000.0 / 44100 - 1, 0, 100, 5},
      {"48 kHz labelled 44.1 kHz", 6000, 44100.0 / 48000 - 1, 0, 100, 5},
  };
  for (const auto& e : examples) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> jitter(-e.jitter_ms / 1000, e.jitter_ms / 1000);
    const auto belongs = drifting(e.drift);
    const auto result = play(e.pieces, belongs, [&](int k) { return belongs(k) + jitter(random); });
    EXPECT_EQ(result.silences, 0) << e.what;
    EXPECT_EQ(result.cuts, 0) << e.what;
    EXPECT_LE(result.worst_ms, e.within_ms) << e.what;
    EXPECT_LE(result.settled_worst_ms, e.settled_within_ms) << e.what;
    // The first rate, measured over a second of jittering stamps, may be a
    // little off.
    EXPECT_LE(result.largest_stretch, std::abs(e.drift) + sound_timing::largest_stretch + 0.002) << e.what;
    const bool far_off = std::abs(e.drift) > sound_timing::largest_stretch;
    // Well below what anyone hears (about 0.3 %), where the drift asks for
    // none; a big drift, found after a second, leaves a little more to work
    // off at 10 s.
    EXPECT_LT(result.settled_largest_stretch, std::abs(e.drift) + (far_off ? 0.003 : 0.001)) << e.what;
  }
}

TEST(sound_timing, a_late_start_is_preceded_by_silence_however_late) {
  for (double late : {0.5, 61.0, 3600.0}) {
    sound_timing timing(rate);
    const auto first = timing.follow(std::llround(late * rate), 0, 0);
    EXPECT_EQ(first.silence, std::llround(late * rate)) << late;
    EXPECT_EQ(first.cut, 0);
  }
}

TEST(sound_timing, a_real_hole_gets_silence_and_a_real_overlap_is_cut_once) {
  const double step = static_cast<double>(piece) / rate;
  // A second of sound missing after 10 s.
  const auto hole = [step](int k) { return k * step + (k >= 500 ? 1.0 : 0.0); };
  const auto with_hole = play(3000, hole, hole);
  EXPECT_EQ(with_hole.silences, 1);
  EXPECT_NEAR(static_cast<double>(with_hole.silence) / rate, 1.0, 0.002);
  EXPECT_EQ(with_hole.cuts, 0);
  EXPECT_LE(with_hole.worst_ms, 2);

  // From 2.5 s on, stamped 200 ms early: it overlaps what came before.
  const auto overlap = [step](int k) { return k * step - (k >= 125 ? 0.2 : 0.0); };
  const auto overlapping = play(3000, overlap, overlap);
  EXPECT_EQ(overlapping.cuts, 1);
  EXPECT_NEAR(static_cast<double>(overlapping.cut) / rate, 0.2, 0.002);
  EXPECT_EQ(overlapping.silences, 0);
  EXPECT_LE(overlapping.worst_ms, 2);
}

TEST(sound_timing, where_another_recording_starts_its_step_is_followed_at_once_however_small) {
  const double step = static_cast<double>(piece) / rate;
  for (const double by : {0.007, -0.007}) {
    SCOPED_TRACE(by);
    // From 2.5 s on, 7 ms later (a gap) or earlier (an overlap).
    const auto moved = [step, by](int k) { return k * step + (k >= 125 ? by : 0.0); };
    const auto afresh = play(1000, moved, moved, 125);
    EXPECT_EQ(afresh.silences + afresh.cuts, 1);
    EXPECT_NEAR(static_cast<double>(afresh.silence - afresh.cut) / rate, by, 0.0005);
    EXPECT_LE(afresh.worst_ms, 0.5);
    // Within one recording the same step is too small to follow: stretched.
    const auto within = play(1000, moved, moved);
    EXPECT_EQ(within.silences + within.cuts, 0);
  }
}

TEST(sound_timing, small_steps_count_once_they_stay_and_a_stray_stamp_is_ignored) {
  const double step = static_cast<double>(piece) / rate;
  struct example {
    std::string what;
    std::function<double(int)> belongs, stamp;
    int silences;
    double silence_seconds;  // in all
  };
  // 40 ms of sound dropped every 2 s (the stamps are right: the sound after
  // a dropout belongs 40 ms later).
  const auto dropouts = [step](int k) { return k * step + 0.04 * (k / 100); };
  const auto steady = [step](int k) { return k * step; };
  const std::vector<example> examples = {
      {"dropouts that add up", dropouts, dropouts, 29, 29 * 0.04},
      {"one piece stamped 55 ms late", steady, [step](int k) { return k * step + (k == 501 ? 0.055 : 0.0); }, 0, 0},
      {"one piece stamped 25 ms early", steady, [step](int k) { return k * step - (k == 501 ? 0.025 : 0.0); }, 0, 0},
  };
  for (const auto& e : examples) {
    const auto result = play(3000, e.belongs, e.stamp);
    EXPECT_EQ(result.silences, e.silences) << e.what;
    EXPECT_NEAR(static_cast<double>(result.silence) / rate, e.silence_seconds, 0.002 * e.silences + 1e-9) << e.what;
    EXPECT_EQ(result.cuts, 0) << e.what;
    // A dropout is filled where it is, once the pieces after it confirm it:
    // none lands early meanwhile.
    EXPECT_LE(result.settled_worst_ms, 2) << e.what;
    EXPECT_LE(result.settled_largest_stretch, 0.001) << e.what;
  }
}

}  // namespace
}  // namespace quorvel::converter
