// The one clock every track follows: where each packet's time is placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <vector>

#include "timeline.hpp"

namespace quorvel::converter {
namespace {

constexpr std::int64_t ms = 1000;
constexpr int video = 0, audio = 1;

struct stamped {
  int track;
  std::int64_t at;  // microseconds on the file's own clock
  std::int64_t duration;
  std::int64_t expected;  // where it belongs on the timeline
};

// Pictures every 40 ms and sound every 20 ms from `from` to `to` (file
// times), read in time order; expected at `from + shift` onwards.
std::vector<stamped> stretch(std::int64_t from, std::int64_t to, std::int64_t shift) {
  std::vector<stamped> packets;
  for (std::int64_t t = from; t < to; t += 20 * ms) {
    if ((t - from) % (40 * ms) == 0) packets.push_back({video, t, 40 * ms, t + shift});
    packets.push_back({audio, t, 20 * ms, t + shift});
  }
  return packets;
}

// Adds the packets in file order, placing each as soon as the clock can; the
// file ends after them.
std::vector<std::int64_t> placed(timeline& clock, const std::vector<stamped>& packets) {
  std::vector<std::int64_t> places;
  for (const auto& p : packets) {
    clock.add(p.track, p.at, p.duration);
    while (clock.ready(false)) places.push_back(clock.next());
  }
  while (clock.ready(true)) places.push_back(clock.next());
  return places;
}

void expect_placed(timeline& clock, const std::vector<stamped>& packets, const char* what) {
  const auto places = placed(clock, packets);
  ASSERT_EQ(places.size(), packets.size()) << what;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(places[i], packets[i].expected) << what << ": track " << packets[i].track << " at " << packets[i].at;
  }
}

std::vector<stamped> only(int track, const std::vector<stamped>& packets) {
  std::vector<stamped> kept;
  std::copy_if(packets.begin(), packets.end(), std::back_inserter(kept), [track](const stamped& p) { return p.track == track; });
  return kept;
}

TEST(timeline, keeps_every_time_of_a_clean_file_from_the_common_start) {
  timeline clock(500 * ms, 2);
  expect_placed(clock, stretch(500 * ms, 5000 * ms, -500 * ms), "clean");
  EXPECT_EQ(clock.breaks(), 0);
}

TEST(timeline, joins_the_parts_of_a_clock_that_goes_back_and_keeps_the_tracks_in_step) {
  // 70 s, then the recorder starts over 71 s earlier.
  timeline clock(0, 2);
  expect_placed(clock, stretch(0, 70'000 * ms, 0), "before the reset");
  expect_placed(clock, stretch(-1000 * ms, 9000 * ms, 71'000 * ms), "after the reset");
  EXPECT_EQ(clock.breaks(), 1);
}

TEST(timeline, tracks_read_unevenly_keep_in_step_across_a_break) {
  // The sound is read 5 s ahead of the pictures, so it breaks first and has
  // gone on 5 s on the new clock when the pictures break: both go on from
  // where the file was, together. The clock goes back 71 s, or on 2 hours.
  for (const std::int64_t jump : {-71'000 * ms, 7'200'000 * ms}) {
    std::vector<stamped> packets = stretch(0, 70'000 * ms, 0);
    for (const auto& p : stretch(0, 10'000 * ms, 70'000 * ms)) {
      packets.push_back({p.track, p.at + 70'000 * ms + jump, p.duration, p.expected});
    }
    std::stable_sort(packets.begin(), packets.end(), [](const stamped& a, const stamped& b) {
      const auto read_at = [](const stamped& p) { return p.track == audio ? p.expected - 5000 * ms : p.expected; };
      return read_at(a) < read_at(b);
    });
    timeline clock(0, 2, video);
    expect_placed(clock, packets, jump < 0 ? "back" : "on");
    EXPECT_EQ(clock.breaks(), 1);
  }
}

TEST(timeline, a_track_that_breaks_later_follows_the_first_one) {
  timeline clock(0, 2);
  expect_placed(clock, stretch(0, 10'000 * ms, 0), "before");
  // The sound's packets from before the reset still come after the first
  // picture from after it.
  expect_placed(clock, {{video, 0, 40 * ms, 10'000 * ms}, {audio, 10'000 * ms, 20 * ms, 10'000 * ms},
                        {audio, 20 * ms, 20 * ms, 10'020 * ms}, {video, 40 * ms, 40 * ms, 10'040 * ms}},
                "around the reset");
  EXPECT_EQ(clock.breaks(), 1);
}

TEST(timeline, removes_a_jump_far_ahead_from_every_track) {
  timeline clock(0, 2);
  expect_placed(clock, stretch(0, 5000 * ms, 0), "before");
  expect_placed(clock, stretch(3'605'000 * ms, 3'608'000 * ms, -3'600'000 * ms), "an hour ahead");
  EXPECT_EQ(clock.breaks(), 1);
}

TEST(timeline, sound_that_starts_long_after_the_picture_stays_where_it_is) {
  timeline clock(0, 2);
  std::vector<stamped> packets;
  for (const auto& p : stretch(0, 65'000 * ms, 0)) {
    if (p.track == video || p.at >= 61'000 * ms) packets.push_back(p);
  }
  expect_placed(clock, packets, "late sound");
  EXPECT_EQ(clock.breaks(), 0);
}

TEST(timeline, a_first_sound_stamped_far_beyond_everything_read_starts_where_the_file_is) {
  // Ten hours of silence before it would be no lesson: a damaged stamp.
  timeline clock(0, 2);
  std::vector<stamped> pictures;
  for (const auto& p : stretch(0, 5000 * ms, 0)) {
    if (p.track == video) pictures.push_back(p);
  }
  expect_placed(clock, pictures, "pictures");
  constexpr std::int64_t hours = 36'000'000 * ms;
  expect_placed(clock, {{audio, hours, 20 * ms, 5000 * ms}, {audio, hours + 20 * ms, 20 * ms, 5020 * ms}},
                "sound ten hours on");
}

TEST(timeline, a_long_silence_on_one_track_while_the_other_goes_on_is_no_break) {
  timeline clock(0, 2);
  std::vector<stamped> packets;
  for (const auto& p : stretch(0, 200'000 * ms, 0)) {
    if (p.track == video || p.at < 10'000 * ms || p.at >= 150'000 * ms) packets.push_back(p);
  }
  expect_placed(clock, packets, "a muted stretch");
  EXPECT_EQ(clock.breaks(), 0);
}

TEST(timeline, pictures_reordered_for_b_frames_are_no_break) {
  timeline clock(0, 1);
  // Decode order I0 P3 B1 B2 P6 B4 B5 ..., 40 ms apart.
  std::vector<stamped> packets;
  for (std::int64_t group = 0; group < 50; ++group) {
    for (std::int64_t n : {0, 3, 1, 2}) {
      if (group > 0 && n == 0) continue;
      const std::int64_t at = (group * 3 + n) * 40 * ms;
      packets.push_back({video, at, 40 * ms, at});
    }
  }
  expect_placed(clock, packets, "reordered");
  EXPECT_EQ(clock.breaks(), 0);
}

TEST(timeline, absurd_times_neither_overflow_nor_stop_what_follows) {
  timeline clock(0, 2);
  std::vector<stamped> packets;
  for (std::int64_t at : {std::int64_t{0}, INT64_MAX, INT64_MIN, std::int64_t{40 * ms}, INT64_MAX - 1}) {
    packets.push_back({video, at, INT64_MAX, 0});
    packets.push_back({audio, at, 20 * ms, 0});
  }
  for (std::int64_t at = 60 * ms; at <= 100 * ms; at += 20 * ms) packets.push_back({audio, at, 20 * ms, 0});
  const auto places = placed(clock, packets);
  ASSERT_EQ(places.size(), packets.size());
  // Sound that goes on evenly afterwards is placed evenly again.
  const std::int64_t first = places[places.size() - 3];
  EXPECT_EQ(places[places.size() - 2], first + 20 * ms);
  EXPECT_EQ(places.back(), first + 40 * ms);
}

TEST(timeline, a_still_picture_is_held_however_long_a_lesson_is) {
  // A captured screen that stands still writes no picture: a minute, an
  // hour; with no sound, after the sound ended, or at the end of the file.
  constexpr std::int64_t minute = 60'000 * ms, hour = 60 * minute;
  for (const std::int64_t still : {66'000 * ms, hour, 5 * hour}) {
    const auto pictures = only(video, stretch(0, 4000 * ms, 0));
    std::vector<stamped> without_sound = pictures;
    for (const auto& p : only(video, stretch(4000 * ms + still, 4000 * ms + still + 2000 * ms, 0))) {
      without_sound.push_back(p);
    }
    timeline silent(0, 1, video);
    expect_placed(silent, without_sound, "no sound");
    EXPECT_EQ(silent.breaks(), 0);

    // Sound until 2 s; it comes back with the pictures.
    std::vector<stamped> sound_ended;
    for (const auto& p : stretch(0, 4000 * ms, 0)) {
      if (p.track == video || p.at < 2000 * ms) sound_ended.push_back(p);
    }
    for (const auto& p : stretch(4000 * ms + still, 4000 * ms + still + 2000 * ms, 0)) sound_ended.push_back(p);
    timeline ended(0, 2, video);
    expect_placed(ended, sound_ended, "after the sound ended");
    EXPECT_EQ(ended.breaks(), 0);

    timeline last(0, 1, video);
    std::vector<stamped> at_the_end = pictures;
    at_the_end.push_back({video, 4000 * ms + still, 40 * ms, 4000 * ms + still});
    expect_placed(last, at_the_end, "the last picture");
    EXPECT_EQ(last.breaks(), 0);
  }
}

TEST(timeline, a_time_far_ahead_that_what_follows_contradicts_is_damaged) {
  // One picture, or a few, stamped hours ahead; the rest go on: those few
  // stand where the pictures were and nothing moves.
  for (const int damaged : {1, 2}) {
    timeline clock(0, 2, video);
    std::vector<stamped> packets = stretch(0, 4000 * ms, 0);
    for (int i = 0; i < damaged; ++i) packets.push_back({video, 3'600'000 * ms + i * 40 * ms, 40 * ms, 3960 * ms});
    for (const auto& p : stretch(4000 * ms, 8000 * ms, 0)) packets.push_back(p);
    expect_placed(clock, packets, "damaged");
    EXPECT_EQ(clock.breaks(), 0);
    EXPECT_EQ(clock.damaged(), damaged);
  }
}

TEST(timeline, sound_that_steps_back_alone_stays_at_its_stamps_whatever_the_step) {
  // The sound device sends again what it sent, stamped where it was: the
  // sound's timing cuts the overlap, for 0.3 s as for 3 s. Where the
  // pictures go back too (sound read first), the file's clock went back.
  for (const std::int64_t step : {300 * ms, 3000 * ms, 50'000 * ms}) {
    std::vector<stamped> packets = stretch(0, 60'000 * ms, 0);
    for (const auto& p : stretch(60'000 * ms, 70'000 * ms, 0)) {
      packets.push_back(p.track == video ? p : stamped{audio, p.at - step, p.duration, p.at - step});
    }
    timeline alone(0, 2, video);
    expect_placed(alone, packets, "sound alone");
    EXPECT_EQ(alone.breaks(), 0);

    if (step <= timeline::back_limit) continue;  // within a reordering, nothing breaks
    std::vector<stamped> together = stretch(0, 60'000 * ms, 0);
    std::vector<stamped> after = stretch(60'000 * ms, 70'000 * ms, 0);
    std::swap(after[0], after[1]);  // the sound's step read first
    for (const auto& p : after) together.push_back({p.track, p.at - step, p.duration, p.at});
    timeline both(0, 2, video);
    expect_placed(both, together, "with the pictures");
    EXPECT_EQ(both.breaks(), 1);
  }
}

TEST(timeline, sound_without_pictures_that_goes_back_loses_nothing) {
  // No pictures to tell a resent stretch from a clock that went back: the
  // parts are joined end to end, as any clock that goes back.
  for (const std::int64_t step : {3000 * ms, 50'000 * ms}) {
    std::vector<stamped> packets = only(audio, stretch(0, 60'000 * ms, 0));
    for (const auto& p : only(audio, stretch(60'000 * ms, 70'000 * ms, 0))) {
      packets.push_back({audio, p.at - step, p.duration, p.at});
    }
    timeline clock(0, 2);
    expect_placed(clock, packets, "sound only");
    EXPECT_EQ(clock.breaks(), 1);
  }
}

TEST(timeline, sound_that_runs_hours_ahead_alone_is_joined_where_the_file_is) {
  // Hours of silence to encode would be no lesson: sound is no still picture.
  constexpr std::int64_t hours = 7'200'000 * ms;
  timeline clock(0, 2, video);
  std::vector<stamped> packets;
  for (const auto& p : stretch(0, 10'000 * ms, 0)) {
    if (p.track == video) {
      packets.push_back(p);
    } else if (p.at >= 5000 * ms) {
      // Right after the picture of its time, read before it.
      packets.push_back({audio, p.at + hours, p.duration, p.at + 40 * ms});
    }
  }
  expect_placed(clock, packets, "while the pictures go on");
  EXPECT_EQ(clock.breaks(), 1);

  // After the pictures ended (a muxer that sorts by time writes it last).
  timeline after_pictures(0, 2, video);
  std::vector<stamped> sorted;
  for (const auto& p : stretch(0, 10'000 * ms, 0)) {
    if (p.track == video || p.at < 5000 * ms) sorted.push_back(p);
  }
  for (const auto& p : only(audio, stretch(5000 * ms, 10'000 * ms, 0))) {
    sorted.push_back({audio, p.at + hours, p.duration, p.at + 5000 * ms});
  }
  expect_placed(after_pictures, sorted, "after the pictures");
  EXPECT_EQ(after_pictures.breaks(), 1);
}

}  // namespace
}  // namespace quorvel::converter
