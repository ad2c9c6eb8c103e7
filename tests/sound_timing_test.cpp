// How sound follows its timestamps, played through at 48 kHz in 20 ms
// pieces: where each piece lands against where it belongs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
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
// timestamp in seconds; `afresh_at`: the piece another recording starts
// with; `planned(k)`: seconds of silence the plan kept before piece k.
heard play(int pieces, const std::function<double(int)>& belongs, const std::function<double(int)>& stamp,
           int afresh_at = -1, const std::function<double(int)>& planned = [](int) { return 0.0; },
           std::optional<double> drift = std::nullopt) {
  sound_timing timing(rate, drift);
  heard out;
  double unstretched = 0, landing = 0;
  for (int k = 0; k < pieces; ++k) {
    const auto next = timing.follow(std::llround(stamp(k) * rate), unstretched, landing, k == afresh_at,
                                    std::llround(planned(k) * rate));
    if (k > 0 && next.silence > 0) {
      ++out.silences;
      out.silence += next.silence;
    }
    if (k > 0 && next.cut > 0) {
      ++out.cuts;
      out.cut += next.cut;
    }
    unstretched += static_cast<double>(next.silence - next.cut);
    landing += static_cast<double>(next.silence - next.cut);
    const double off_ms = std::abs(landing / rate - belongs(k)) * 1000;
    out.worst_ms = std::max(out.worst_ms, off_ms);
    out.largest_stretch = std::max(out.largest_stretch, std::abs(next.stretch));
    if (k >= 500) {
      out.settled_worst_ms = std::max(out.settled_worst_ms, off_ms);
      out.settled_largest_stretch = std::max(out.settled_largest_stretch, std::abs(next.stretch));
    }
    landing += piece * (1 + next.stretch);
    unstretched += piece;
  }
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
      // Where the sound lands stays within the stamps' jitter floor throughout.
      {"+1.5 % for 2 minutes", 6000, 0.015, 0, sound_clock::jitter_floor_seconds * 1000, 2},
      {"-1.5 % for 2 minutes", 6000, -0.015, 0, sound_clock::jitter_floor_seconds * 1000, 2},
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

TEST(sound_timing, a_hole_the_plan_kept_is_silence_there_and_a_step_it_did_not_is_only_stretched) {
  const double step = static_cast<double>(piece) / rate;
  // A second of sound missing after 10 s, as the plan says (and 30 ms off
  // what it says: the rest is stretched away).
  const auto hole = [step](int k) { return k * step + (k >= 500 ? 1.0 : 0.0); };
  for (const double planned : {1.0, 0.97}) {
    SCOPED_TRACE(planned);
    const auto with_hole = play(3000, hole, hole, -1, [planned](int k) { return k == 500 ? planned : 0.0; });
    EXPECT_EQ(with_hole.silences, 1);
    EXPECT_NEAR(static_cast<double>(with_hole.silence) / rate, planned, 0.0005);
    EXPECT_EQ(with_hole.cuts, 0);
    EXPECT_LE(with_hole.worst_ms, 2 + (1.0 - planned) * 1000);
    EXPECT_LE(with_hole.largest_stretch, sound_timing::largest_stretch);
  }
  // The same stamps, the plan saying nothing (it judged them jitter) and
  // the device's drift known from the whole file: no silence and no cut,
  // whatever the step; the sound moves towards its stamps no faster than
  // the largest stretch.
  for (const double by : {1.0, -0.2}) {
    SCOPED_TRACE(by);
    const auto moved = [step, by](int k) { return k * step + (k >= 500 ? by : 0.0); };
    const auto unplanned = play(3000, moved, moved, -1, [](int) { return 0.0; }, 0.0);
    EXPECT_EQ(unplanned.silences + unplanned.cuts, 0);
    EXPECT_LE(unplanned.largest_stretch, sound_timing::largest_stretch + 1e-9);
  }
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

}  // namespace
}  // namespace quorvel::converter
