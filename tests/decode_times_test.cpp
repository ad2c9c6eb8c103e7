// Decode times for pictures that come with presentation times only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode_times.hpp"

namespace quorvel::converter {
namespace {

// Feeds lists of presentation times in milliseconds to decode_times and picture_times and checks
// what they hand back. timed() plays a whole stream through decode_times, and expect_valid()
// compares the results with the input index by index, which works because both are in decode
// order. pyramid() supplies regular groups of 200 ms. The key flag defaults to false, so the lists
// mark only their keyframes.
struct picture {
  std::int64_t pts;
  bool key = false;
};

std::vector<decode_times::times> timed(int depth, const std::vector<picture>& decode_order) {
  decode_times times(depth);
  std::vector<decode_times::times> out;
  for (const auto& p : decode_order) {
    // Asking ready(false) after each picture takes times out while the stream still runs;
    // ready(true) after the loop says that nothing more follows, so the pictures held back come
    // out too.
    times.add(p.pts, p.key);
    while (times.ready(false)) out.push_back(times.next());
  }
  while (times.ready(true)) out.push_back(times.next());
  return out;
}

// A B-pyramid stream, 40 ms apart, a closed group of five pictures at a
// time: shown I0 B1 B2 B3 P4, decoded I0 P4 B2 B1 B3; holds back two.
std::vector<picture> pyramid(std::int64_t start, int groups) {
  std::vector<picture> out;
  for (int g = 0; g < groups; ++g) {
    const std::int64_t base = start + g * 200;
    // For base 0 the shown times are 0, 160, 80, 40, 120 in decode order. The next group starts at
    // 200, so the 40 ms steps run on across groups.
    out.insert(out.end(), {{base, true}, {base + 160}, {base + 80}, {base + 40}, {base + 120}});
  }
  return out;
}

void expect_valid(const std::vector<picture>& in, const std::vector<decode_times::times>& out, const char* what) {
  // Has to stop the helper here, since the loop uses one index for both lists.
  ASSERT_EQ(out.size(), in.size()) << what;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].pts, in[i].pts) << what << ": a presentation time was rewritten at " << i;
    EXPECT_LE(out[i].dts, out[i].pts) << what << ": decoded after it is shown at " << i;
    if (i > 0) {
      EXPECT_GT(out[i].dts, out[i - 1].dts) << what << ": decode times must increase at " << i;
    }
  }
}

TEST(decode_times, are_increasing_never_after_the_picture_and_leave_its_time_alone) {
  struct example {
    const char* what;
    int depth;
    std::vector<picture> pictures;
  };
  // Pictures stand in decode order: in {0, 80, 40} the one at 80 is decoded before the one at 40
  // that is shown first, so one picture is held back and the depth is 1.
  const std::vector<example> examples = {
      {"no reordering", 0, {{0, true}, {40}, {80}, {120}}},
      {"one B-picture at a time", 1, {{0, true}, {80}, {40}, {160}, {120}, {240, true}, {200}}},
      {"a pyramid", 2, pyramid(0, 6)},
      {"a depth larger than the stream uses", 11, pyramid(0, 6)},
      {"I and P first, B-pictures later", 11,
       {{0, true}, {40}, {80}, {120}, {160}, {320}, {240}, {200}, {280}, {480}, {400}, {360}, {440}}},
      {"a stream that starts late", 2, pyramid(5000, 3)},
  };
  for (const auto& e : examples) expect_valid(e.pictures, timed(e.depth, e.pictures), e.what);
}

TEST(decode_times, a_keyframe_after_a_pause_is_decoded_after_the_pause) {
  // Pictures up to 0.76 s, two seconds without any, then a keyframe at 3 s:
  // the start of a group, or a lone slide shown for two seconds before the
  // pictures go on (change-driven capture).
  const std::vector<picture> lone_slide = {{3000, true}, {5080}, {5000}, {5040}, {5240}, {5160}, {5120}, {5200}};
  for (const auto& after_pause : {pyramid(3000, 3), lone_slide}) {
    std::vector<picture> pictures = pyramid(0, 4);
    // Four groups make 20 pictures, so this is index 20, the first picture after the pause. The
    // last one shown before it is at 600 + 160 = 760.
    const std::size_t keyframe = pictures.size();
    pictures.insert(pictures.end(), after_pause.begin(), after_pause.end());
    const auto out = timed(2, pictures);
    expect_valid(pictures, out, "a pause");
    ASSERT_EQ(out[keyframe].pts, 3000);
    EXPECT_GT(out[keyframe].dts, 760) << "a player seeking by decode time would start before the pause";
    // Together with expect_valid() this keeps the decode time between 2800 and 3000, one group's
    // length at most before the keyframe is shown.
    EXPECT_GE(out[keyframe].dts, 3000 - 200) << "within its own group of pictures";
  }
}

TEST(decode_times, every_closed_keyframe_is_decoded_close_to_its_own_time) {
  const auto pictures = pyramid(0, 8);
  const auto out = timed(2, pictures);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].key) {
      // The keyframe shown at 400, for example, may be decoded at 200 at the earliest.
      EXPECT_GE(out[i].dts, pictures[i].pts - 200) << "keyframe at " << pictures[i].pts << ": within its group";
    }
  }
}

TEST(decode_times, a_stream_that_breaks_its_promise_still_gets_increasing_times) {
  // Times that repeat, and reordering deeper than declared.
  const std::vector<picture> pictures = {{0, true}, {40}, {40}, {200}, {80}, {120}, {160}, {240}};
  // Depth 0 promises no reordering, yet 200 comes before 80. Only the order of the results is
  // checked here, not that the input's presentation times survive.
  const auto out = timed(0, pictures);
  ASSERT_EQ(out.size(), pictures.size());
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_GT(out[i].dts, out[i - 1].dts);
    EXPECT_GE(out[i].pts, out[i].dts);
  }
}

// How long each picture is shown, asked in decode order as a track writes
// them: each as soon as it has its times and the answer is known.
std::vector<std::int64_t> shown_for_each(int depth, std::int64_t last_lasts, const std::vector<picture>& decode_order,
                                         const std::vector<std::int64_t>& claimed) {
  decode_times times(depth, last_lasts);
  std::vector<decode_times::times> given;
  std::vector<std::int64_t> shown;
  const auto ask = [&](bool draining) {
    while (times.ready(draining)) given.push_back(times.next());
    const bool all_timed = draining && given.size() == decode_order.size();
    while (shown.size() < given.size()) {
      const auto lasts = times.shown_for(given[shown.size()], claimed[shown.size()], all_timed);
      if (!lasts) return;
      shown.push_back(*lasts);
    }
  };
  for (const auto& p : decode_order) {
    times.add(p.pts, p.key);
    ask(false);
  }
  ask(true);
  return shown;
}

TEST(decode_times, a_picture_is_shown_until_the_next_and_the_last_no_longer_than_any_step) {
  const std::vector<picture> pictures = {{0, true}, {40}, {80}, {1080}};
  // A duration of hours stored on a picture before a damaged stamp.
  EXPECT_EQ(shown_for_each(0, 0, pictures, {40, 10'800'000, 40, 40}), (std::vector<std::int64_t>{40, 40, 1000, 40}));
  EXPECT_EQ(shown_for_each(0, 0, pictures, {40, 40, 40, 10'800'000}), (std::vector<std::int64_t>{40, 40, 1000, 1000}));
}

TEST(decode_times, each_picture_is_shown_until_the_next_shown_and_the_last_until_the_content_ends) {
  // A busy machine's pictures at uneven steps up to 280 ms, held back two
  // deep (x264's B-pyramid): shown 0 40 320 360 600 880 1000 1240 1280,
  // decoded with the latest shown early. Lasting until the next decode
  // time, it would state the content 150 ms too long.
  const std::vector<picture> pictures = {{0, true}, {600}, {320}, {40}, {360}, {1280}, {1000}, {880}, {1240}};
  const auto shown = shown_for_each(2, 90, pictures, std::vector<std::int64_t>(pictures.size(), 40));
  ASSERT_EQ(shown.size(), pictures.size());
  const std::vector<std::int64_t> expected = {40, 280, 40, 280, 240, 90, 240, 120, 40};
  EXPECT_EQ(shown, expected);
  std::int64_t end = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) end = std::max(end, pictures[i].pts + shown[i]);
  EXPECT_EQ(end, 1280 + 90) << "where the content ends";
}

TEST(picture_times, the_first_starts_at_zero_and_only_missing_or_repeated_times_move) {
  struct example {
    std::string what;
    bool in_presentation_order;
    std::vector<std::optional<std::int64_t>> stamped;
    std::vector<std::int64_t> presented;
  };
  // In presentation order a stamp missing after 0 and 40 repeats the step and becomes 80, while a
  // repeated 40 becomes 41. In decode order a time may go back, so 40 after 120 is kept.
  const std::vector<example> examples = {
      {"a late first picture", true, {500, 540, 580}, {0, 540, 580}},
      {"a missing time follows the step before", true, {0, 40, std::nullopt, 120}, {0, 40, 80, 120}},
      {"a repeated time", true, {0, 40, 40, 120}, {0, 40, 41, 120}},
      {"no time at all", true, {std::nullopt, std::nullopt}, {0, 1}},
      {"decode order keeps B-pictures' times", false, {0, 120, 40, 80}, {0, 120, 40, 80}},
      {"decode order: a missing time comes just after", false, {0, 120, std::nullopt}, {0, 120, 121}},
  };
  for (const auto& e : examples) {
    // A new object for each row, because next() builds on the times it gave before.
    picture_times times(e.in_presentation_order);
    std::vector<std::int64_t> presented;
    for (const auto& stamp : e.stamped) presented.push_back(times.next(stamp));
    EXPECT_EQ(presented, e.presented) << e.what;
  }
}

}  // namespace
}  // namespace quorvel::converter
