// Where the whole file's plan puts each packet: stamps in, places out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "timeline_plan.hpp"

namespace quorvel::converter {
namespace {

constexpr std::int64_t ms = 1000;
constexpr std::int64_t s = 1'000'000;
constexpr int video = packet_record::pictures, audio = packet_record::sound;

struct stamped {
  int track;
  std::int64_t at;        // on the file's own clock
  std::int64_t expected;  // where it belongs from the common start
  int content = 0;        // what the recorder captured: a resend repeats it, a new recording does not
  std::int64_t duration = 0;
  bool trimmed = false;  // sound: its end is not played
  std::int64_t made_at = -1;  // where its content was encoded, if not at its stamp (a copy read shifted)
};

// A recording from `from` to `to` on its clock, placed from `placed_from`:
// pictures every `picture_step`, sound in `sound_step` packets, in time order.
std::vector<stamped> recording(std::int64_t from, std::int64_t to, std::int64_t placed_from, int content = 0,
                               std::int64_t picture_step = 40 * ms, std::int64_t sound_step = 20 * ms) {
  std::vector<stamped> packets;
  for (std::int64_t t = from; t < to; t += sound_step) packets.push_back({audio, t, placed_from + t - from, content, sound_step});
  for (std::int64_t t = from; t < to; t += picture_step) packets.push_back({video, t, placed_from + t - from, content, picture_step});
  std::stable_sort(packets.begin(), packets.end(), [](const stamped& a, const stamped& b) { return a.at < b.at; });
  return packets;
}

std::vector<stamped> operator+(std::vector<stamped> a, const std::vector<stamped>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Packets read `later` than their content was made (against the wrong cluster).
std::vector<stamped> read_later(std::vector<stamped> packets, std::int64_t later) {
  for (auto& p : packets) {
    p.made_at = p.at;
    p.at += later;
  }
  return packets;
}

// Packets the plan must leave out.
std::vector<stamped> left_out(std::vector<stamped> packets) {
  for (auto& p : packets) p.expected = timeline_plan::dropped;
  return packets;
}

std::vector<stamped> only(int track, const std::vector<stamped>& packets) {
  std::vector<stamped> kept;
  std::copy_if(packets.begin(), packets.end(), std::back_inserter(kept), [track](const stamped& p) { return p.track == track; });
  return kept;
}

// The sizes an encoder would give: they vary with the content and the time.
std::int32_t size_of(const stamped& p) {
  const std::int64_t made_at = p.made_at >= 0 ? p.made_at : p.at;
  return static_cast<std::int32_t>(100 + ((made_at / ms) * 7919 + p.content * 104729 + p.track * 31) % 997);
}

timeline_plan plan_of(const std::vector<packet_record>& records) { return plan_timeline(records, {}, 0); }

timeline_plan plan_of(const std::vector<stamped>& packets) {
  std::vector<packet_record> records;
  for (const stamped& p : packets) {
    packet_record r;
    r.track = p.track;
    r.at = p.at;
    r.duration = p.duration;
    r.size = size_of(p);
    r.stamped = true;
    r.trimmed = p.trimmed;
    records.push_back(r);
  }
  return plan_timeline(records, {}, 0);
}

void expect_placed(const std::vector<stamped>& packets, const char* what, std::int64_t tolerance = 0) {
  const timeline_plan plan = plan_of(packets);
  ASSERT_EQ(plan.placed.size(), packets.size()) << what;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::int64_t placed = plan.placed[i];
    if (packets[i].expected == timeline_plan::dropped) {
      EXPECT_EQ(placed, timeline_plan::dropped) << what << ": track " << packets[i].track << " at " << packets[i].at;
    } else {
      ASSERT_NE(placed, timeline_plan::dropped) << what << ": track " << packets[i].track << " at " << packets[i].at;
      ASSERT_NEAR(static_cast<double>(placed), static_cast<double>(packets[i].expected), static_cast<double>(tolerance))
          << what << ": track " << packets[i].track << " at " << packets[i].at << " (packet " << i << ")";
    }
  }
}

// The same stamps read with the sound `lead` ahead of the pictures in the
// file (negative: behind).
std::vector<stamped> interleaved(const std::vector<stamped>& packets, std::int64_t lead) {
  // A packet left out is read where it stands among its own track's.
  std::vector<std::pair<std::int64_t, stamped>> keyed;
  std::int64_t last[2] = {INT64_MIN / 2, INT64_MIN / 2};
  for (const stamped& p : packets) {
    std::int64_t& track_last = last[p.track];
    if (p.expected != timeline_plan::dropped) track_last = p.expected;
    keyed.push_back({p.track == audio ? track_last - lead : track_last, p});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<stamped> read;
  for (const auto& [key, p] : keyed) read.push_back(p);
  return read;
}

// Every case below holds however the tracks are interleaved.
void expect_placed_in_any_order(const std::vector<stamped>& packets, const char* what, std::int64_t tolerance = 0) {
  for (const std::int64_t lead : {0 * s, 2 * s, -2 * s, 5 * s}) {
    SCOPED_TRACE(testing::Message() << "sound read " << lead / ms << " ms ahead");
    expect_placed(interleaved(packets, lead), what, tolerance);
  }
}

TEST(timeline_plan, keeps_every_time_of_a_clean_file_from_the_common_start) {
  auto packets = recording(500 * ms, 5 * s, 0);
  expect_placed_in_any_order(packets, "clean");
  const timeline_plan plan = plan_of(packets);
  EXPECT_EQ(plan.start, 500 * ms);
  EXPECT_EQ(plan.joins + plan.damaged + plan.repeats, 0);
}

TEST(timeline_plan, joins_a_recorder_that_starts_over_where_its_sound_goes_on) {
  // 70 s, then the clock goes back 71 s (a recorder restarted); or on two
  // hours; or back 2.5 s.
  for (const std::int64_t jump : {-71 * s, 7200 * s, -2500 * ms}) {
    SCOPED_TRACE(jump);
    const auto packets = recording(0, 70 * s, 0) + recording(70 * s + jump, 80 * s + jump, 70 * s, 1);
    expect_placed_in_any_order(packets, "joined");
    EXPECT_EQ(plan_of(packets).joins, 1);
  }
}

TEST(timeline_plan, joins_at_the_sound_that_straddles_the_reset_not_beyond_it) {
  // Sound in 60 ms packets; the last one before the reset runs 47 ms past
  // the last picture's end. Both go on from where the sound ends, together.
  std::vector<stamped> packets;
  for (std::int64_t t = 0; t < 10 * s; t += 40 * ms) packets.push_back({video, t, t, 0, 40 * ms});
  for (std::int64_t t = 0; t <= 9987 * ms; t += 60 * ms) packets.push_back({audio, t, t, 0, 60 * ms});
  const std::int64_t sound_end = 9960 * ms + 60 * ms;  // the last sound packet starts at 9.96 s
  for (std::int64_t t = 0; t < 5 * s; t += 40 * ms) packets.push_back({video, 1 * s + t, sound_end + t, 1, 40 * ms});
  for (std::int64_t t = 0; t < 5 * s; t += 60 * ms) packets.push_back({audio, 1 * s + t, sound_end + t, 1, 60 * ms});
  std::stable_sort(packets.begin(), packets.end(), [](const stamped& a, const stamped& b) { return a.expected < b.expected; });
  expect_placed_in_any_order(packets, "straddling");
}

TEST(timeline_plan, sound_of_a_recording_appended_to_another_starts_afresh) {
  // The first's pictures end at 2 s, its sound at 3 s in a packet whose end
  // is not played; the second recording goes on from there.
  auto first = recording(0, 3 * s, 0);
  first.erase(std::remove_if(first.begin(), first.end(), [](const stamped& p) { return p.track == video && p.at >= 2 * s; }),
              first.end());
  const auto last_sound = std::find_if(first.rbegin(), first.rend(), [](const stamped& p) { return p.track == audio; });
  last_sound->trimmed = true;
  const auto packets = first + recording(3 * s, 5 * s, 3 * s, 1);
  expect_placed(packets, "appended");
  const auto second_sound = std::find_if(packets.begin() + static_cast<std::ptrdiff_t>(first.size()), packets.end(),
                                         [](const stamped& p) { return p.track == audio; });
  const timeline_plan plan = plan_of(packets);
  EXPECT_EQ(plan.sound_restarts, std::vector<std::size_t>{static_cast<std::size_t>(second_sound - packets.begin())});
  EXPECT_EQ(plan.joins, 0);
  // A recording alone ends so: nothing starts after it.
  EXPECT_TRUE(plan_of(first).sound_restarts.empty());
}

TEST(timeline_plan, a_track_alone_going_on_or_stopping_is_no_break) {
  // Sound that starts 61 s after the pictures; sound muted from 10 s to
  // 150 s while the pictures go on; pictures standing still from 4 s to
  // 70 s while the sound goes on.
  std::vector<stamped> late_sound, muted, still;
  for (const auto& p : recording(0, 65 * s, 0)) {
    if (p.track == video || p.at >= 61 * s) late_sound.push_back(p);
  }
  for (const auto& p : recording(0, 200 * s, 0)) {
    if (p.track == video || p.at < 10 * s || p.at >= 150 * s) muted.push_back(p);
  }
  for (const auto& p : recording(0, 80 * s, 0)) {
    if (p.track == audio || p.at < 4 * s || p.at >= 70 * s) still.push_back(p);
  }
  for (const auto& [packets, what] : {std::pair{late_sound, "late sound"}, {muted, "muted"}, {still, "still"}}) {
    expect_placed_in_any_order(packets, what);
    EXPECT_EQ(plan_of(packets).joins, 0) << what;
  }
}

TEST(timeline_plan, a_first_sound_far_beyond_everything_starts_where_the_pictures_end) {
  std::vector<stamped> packets = only(video, recording(0, 5 * s, 0));
  for (std::int64_t t = 0; t < 2 * s; t += 20 * ms) packets.push_back({audio, 36'000 * s + t, 5 * s + t, 0, 20 * ms});
  expect_placed(packets, "sound ten hours on");
}

TEST(timeline_plan, pictures_reordered_for_b_frames_keep_their_times) {
  std::vector<stamped> packets;
  for (std::int64_t group = 0; group < 50; ++group) {
    for (const std::int64_t n : {0, 3, 1, 2}) {
      const std::int64_t t = (group * 4 + n) * 40 * ms;
      packets.push_back({video, t, t, 0, 40 * ms});
    }
  }
  expect_placed(packets + only(audio, recording(0, 8 * s, 0)), "B-frames");
  EXPECT_EQ(plan_of(packets).damaged, 0);
}

// One stamp off, the others right: it goes where its neighbours say, and
// nothing else moves.
TEST(timeline_plan, a_stamp_its_neighbours_contradict_moves_alone) {
  const struct {
    const char* what;
    int track;
    std::int64_t at;   // the one packet's right time
    std::int64_t off;  // how far its stamp is off
  } cases[] = {
      {"a picture 2.5 s late", video, 10 * s, 2500 * ms},
      {"a picture 0.8 s late", video, 10 * s, 800 * ms},
      {"a picture 2.5 s early", video, 10 * s, -2500 * ms},
      {"the first picture 2.5 s late", video, 0, 2500 * ms},
      {"a picture a year late", video, 10 * s, 31'536'000 * s},
      {"a sound packet 0.2 s late", audio, 9960 * ms, 200 * ms},
      {"a sound packet 5.5 s late", audio, 9960 * ms, 5500 * ms},
      {"a sound packet 90 s late", audio, 9960 * ms, 90 * s},
      {"a sound packet 0.5 s early", audio, 9960 * ms, -500 * ms},
      {"the first sound packet 2.5 s late", audio, 0, 2500 * ms},
  };
  for (const auto& c : cases) {
    auto packets = recording(0, 30 * s, 0, 0, 40 * ms, 60 * ms);
    for (auto& p : packets) {
      if (p.track == c.track && p.at == c.at) {
        p.at += c.off;
        // Pictures go between their neighbours.
        if (c.track == video && c.at > 0) p.expected = c.at;
      }
    }
    SCOPED_TRACE(c.what);
    expect_placed_in_any_order(packets, c.what, c.track == video && c.at == 0 ? 40 * ms : 0);
    EXPECT_EQ(plan_of(packets).damaged, 1);
    EXPECT_EQ(plan_of(packets).joins, 0);
  }
}

TEST(timeline_plan, pieces_of_an_upload_lost_sent_twice_or_swapped) {
  // One-second pieces of a recording (sound and pictures a few ms apart at
  // each cut), as a host appends them.
  const auto piece = [](int n) { return recording(n * s, (n + 1) * s, n * s); };
  std::vector<stamped> lost, twice, swapped;
  for (int n = 0; n < 30; ++n) {
    if (n != 12 && n != 20 && n != 21) lost = lost + piece(n);
    twice = twice + piece(n);
    if (n == 12) {
      for (auto p : piece(n)) {
        p.expected = timeline_plan::dropped;
        twice.push_back(p);
      }
    }
  }
  for (const int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 12, 14, 15, 16, 17, 18, 19}) {
    // Swapped: each goes on where the one before ends.
    auto p = piece(n);
    const std::int64_t at = static_cast<std::int64_t>(n == 13 ? 12 : n == 12 ? 13 : n) * s;
    for (auto& q : p) q.expected = q.at - n * s + at;
    swapped = swapped + p;
  }
  expect_placed_in_any_order(lost, "lost: held where they were");
  expect_placed_in_any_order(twice, "twice: the repeat left out");
  expect_placed_in_any_order(swapped, "swapped: joined end to end");
  EXPECT_EQ(plan_of(lost).joins, 0);
  EXPECT_EQ(plan_of(twice).repeats, 75);
}

TEST(timeline_plan, swapped_pieces_with_bytes_lost_where_they_meet_keep_their_holes) {
  // Pieces 12-13 s and 13-14 s swapped; where pieces meet the bytes are
  // garbled and dropped: 11.94-12 s before the later piece, 13-13.12 s of
  // its head. Each piece goes on after the hole its neighbour in time
  // leaves before it (0.12 s, then 0.06 s), so the rest stays at its stamps
  // and the MP4 is as long as the recording.
  const std::vector<stamped> packets = recording(0, 11940 * ms, 0) + recording(13120 * ms, 14 * s, 12060 * ms) +
                                       recording(12 * s, 13 * s, 13 * s) + recording(14 * s, 30 * s, 14 * s);
  expect_placed(packets, "swapped, bytes lost");
  const timeline_plan plan = plan_of(packets);
  EXPECT_EQ(plan.end, 30 * s);
  ASSERT_EQ(plan.sound_silences.size(), 2u);
  EXPECT_EQ(plan.sound_silences[0].lasting, 120 * ms);
  EXPECT_EQ(plan.sound_silences[1].lasting, 60 * ms);
}

TEST(timeline_plan, a_piece_sent_twice_and_read_a_cluster_late_is_left_out) {
  // Clusters every second; the piece covering 12.32-13.2 s is sent twice.
  // Its second copy's first part is read against the cluster its first
  // copy ended in (13 s), every stamp a second late; then 13.0-13.2 s
  // again; then the next piece goes on from 13.2 s.
  const std::vector<stamped> packets = recording(0, 13200 * ms, 0) +
                                       left_out(read_later(recording(12320 * ms, 13 * s, 0), 1 * s)) +
                                       left_out(recording(13 * s, 13200 * ms, 0)) +
                                       recording(13200 * ms, 20 * s, 13200 * ms);
  expect_placed(packets, "shifted copy");
  EXPECT_EQ(plan_of(packets).joins, 0);
}

TEST(timeline_plan, the_end_of_a_piece_misread_before_its_second_copy_is_left_out_in_both_tracks) {
  // The piece covering 12.32-13.2 s is sent twice. The first copy's last
  // bytes, 13.2-13.28 s of what follows, are read against the wrong
  // cluster (40 ms late), the pictures there garbled at the splice (other
  // sizes); then the second copy, and the next piece goes on from 13.2 s,
  // read right. What the misread end held is all there again after it.
  std::vector<stamped> misread_end = read_later(recording(13200 * ms, 13280 * ms, 0), 40 * ms);
  for (auto& p : misread_end) p.content = p.track == video ? 1 : 0;
  const std::vector<stamped> packets = recording(0, 13200 * ms, 0) + left_out(misread_end) +
                                       left_out(recording(12320 * ms, 13200 * ms, 0)) +
                                       recording(13200 * ms, 20 * s, 13200 * ms);
  expect_placed(packets, "misread end");
  EXPECT_EQ(plan_of(packets).joins, 0);
}

TEST(timeline_plan, swapped_pieces_read_against_the_wrong_clusters_keep_pictures_with_their_sound) {
  // Pieces 10.64-11.64 s and 11.64-12.64 s swapped, each cut mid-cluster:
  // the head of each piece (and of the one after them) is read against the
  // cluster before it in the file, shifted alike in both tracks. Runs in
  // file order: its content's times and how much later its stamps read.
  // The head after them read 1.08 s early steps back into the later
  // piece; read 0.786 s early (clusters 0.786 s apart) it lands in the
  // stretch the later piece's own head left empty, a gap that is no hole.
  struct run {
    std::int64_t from, to, read_later;
  };
  for (const std::int64_t next_head_read_later : {-1080 * ms, -786 * ms}) {
    const run runs[] = {{0, 10640 * ms, 0},
                        {11640 * ms, 11880 * ms, -1000 * ms},
                        {11880 * ms, 12640 * ms, 0},
                        {10640 * ms, 10880 * ms, 2060 * ms},
                        {10880 * ms, 11640 * ms, 0},
                        {12640 * ms, 12960 * ms, next_head_read_later},
                        {12960 * ms, 20 * s, 0}};
    std::vector<stamped> packets;
    std::vector<std::size_t> run_of;
    for (std::size_t r = 0; r < std::size(runs); ++r) {
      for (auto p : recording(runs[r].from, runs[r].to, 0)) {
        p.made_at = p.at;
        p.at += runs[r].read_later;
        packets.push_back(p);
        run_of.push_back(r);
      }
    }
    const timeline_plan plan = plan_of(packets);
    // Each run's pictures and sound move alike (a sound packet or two cut
    // where runs overlap), and the last run stays where it was: the length
    // is kept.
    for (std::size_t r = 0; r < std::size(runs); ++r) {
      std::vector<std::int64_t> moved[2];
      for (std::size_t i = 0; i < packets.size(); ++i) {
        if (run_of[i] == r && plan.placed[i] != timeline_plan::dropped) {
          moved[packets[i].track].push_back(plan.placed[i] - packets[i].made_at);
        }
      }
      for (auto& m : moved) std::sort(m.begin(), m.end());
      ASSERT_FALSE(moved[video].empty() || moved[audio].empty()) << "run " << r;
      const std::int64_t pictures = moved[video][moved[video].size() / 2], sound = moved[audio][moved[audio].size() / 2];
      EXPECT_NEAR(static_cast<double>(pictures), static_cast<double>(sound), 30 * ms)
          << "run " << r << ", the next head read " << next_head_read_later << " µs later";
      if (r + 1 == std::size(runs)) {
        EXPECT_NEAR(static_cast<double>(sound), 0, 30 * ms) << "the length, the next head read " << next_head_read_later << " µs later";
      }
    }
  }
}

TEST(timeline_plan, packets_misread_where_pieces_meet_go_before_the_piece_they_start) {
  // A piece lost after 12 s: the later piece's first packets continue a
  // cluster the lost piece began, so they are read 0.3 s after the earlier
  // piece, not where they belong, right before 14 s.
  std::vector<stamped> packets = recording(0, 12 * s, 0);
  for (const int track : {video, audio}) {
    const std::int64_t step = track == video ? 40 * ms : 20 * ms;
    for (int n = 2; n >= 1; --n) packets.push_back({track, 12 * s + 300 * ms - n * step, 13 * s + 1000 * ms - n * step, 1, step});
  }
  packets = packets + recording(13 * s + 1000 * ms, 20 * s, 14 * s);
  expect_placed(packets, "misread at the seam");
  const timeline_plan plan = plan_of(packets);
  EXPECT_EQ(plan.joins, 0) << "the lost piece is held";
  EXPECT_EQ(plan.damaged, 4);
}

TEST(timeline_plan, the_long_head_of_a_piece_after_one_lost_goes_before_the_rest_of_its_piece) {
  // Clusters 0.9 s apart, pieces of a second: the piece lost (12.9-13.94 s)
  // held two cluster headers, so the next piece's head, up to its own
  // cluster at 14.88 s, is read against the cluster before the seam
  // (11.98 s against 13.88 s): 1.9 s early, stepping back into what the
  // track holds and then on 1.9 s.
  std::vector<stamped> packets = recording(0, 12900 * ms, 0);
  for (auto p : recording(13940 * ms, 14880 * ms, 13940 * ms)) {
    p.made_at = p.at;
    p.at -= 1900 * ms;
    packets.push_back(p);
  }
  packets = packets + recording(14880 * ms, 20 * s, 14880 * ms);
  expect_placed(packets, "the head before its piece");
  const timeline_plan plan = plan_of(packets);
  EXPECT_EQ(plan.joins, 0);
  ASSERT_EQ(plan.sound_silences.size(), 1u);
  EXPECT_NEAR(static_cast<double>(plan.sound_silences[0].lasting), 1040 * ms, 1 * ms) << "the piece lost, as long as it was";
}

TEST(timeline_plan, a_few_pictures_between_two_still_screens_keep_their_times) {
  // Change-driven capture: a cursor moving until 10 s, the screen still,
  // a new slide (and a touch or two to it) at 12 s, still again, the cursor
  // from 15 s; the narration goes on throughout, or there is none.
  for (const int shown : {1, 3}) {
    std::vector<stamped> packets;
    for (const auto& p : recording(0, 25 * s, 0, 0, 33 * ms)) {
      if (p.track == audio || p.at < 10 * s || p.at >= 15 * s) packets.push_back(p);
    }
    for (int n = 0; n < shown; ++n) packets.push_back({video, 12 * s + n * 200 * ms, 12 * s + n * 200 * ms, 0, 33 * ms});
    std::stable_sort(packets.begin(), packets.end(), [](const stamped& a, const stamped& b) { return a.at < b.at; });
    SCOPED_TRACE(testing::Message() << shown << " shown between the stills");
    expect_placed_in_any_order(packets, "with narration");
    expect_placed(only(video, packets), "silent");
    EXPECT_EQ(plan_of(packets).damaged + plan_of(packets).joins, 0);
  }
}

TEST(timeline_plan, sound_back_alone_was_sent_again_or_its_clock_stepped) {
  // From 10 s the sound's stamps are 2.5 s back. Sent again: its stamps go
  // on to where the pictures end, and the repeat is cut. Its clock stepped
  // (a headset reconnecting): they stay 2.5 s behind, and nothing is cut.
  std::vector<stamped> resent, stepped;
  for (const auto& p : recording(0, 30 * s, 0)) {
    if (p.track == video || p.at < 10 * s) {
      resent.push_back(p);
      stepped.push_back(p);
    } else {
      stepped.push_back({audio, p.at - 2500 * ms, p.at, 1, p.duration});
    }
    // Sent again: what was heard from 7.5 s, once more, then on.
    if (p.track == audio && p.at + p.duration == 10 * s) {
      for (std::int64_t t = 7500 * ms; t < 30 * s; t += 20 * ms) {
        resent.push_back({audio, t, t < 10 * s ? timeline_plan::dropped : t, 2, 20 * ms});
      }
    }
  }
  expect_placed_in_any_order(resent, "sent again");
  expect_placed_in_any_order(stepped, "clock stepped");
  EXPECT_EQ(plan_of(stepped).joins, 1);
}

TEST(timeline_plan, both_clocks_jumping_over_a_still_screen_are_joined_whichever_is_read_first) {
  // No picture from 8 s; at 10 s both clocks jump 90 s on, or 2.5 s back.
  for (const std::int64_t jump : {90 * s, -2500 * ms}) {
    SCOPED_TRACE(jump);
    std::vector<stamped> packets;
    for (const auto& p : recording(0, 10 * s, 0)) {
      if (p.track == audio || p.at < 8 * s) packets.push_back(p);
    }
    packets = packets + recording(10 * s + jump, 30 * s + jump, 10 * s, 1);
    expect_placed_in_any_order(packets, "still across the jump");
  }
}

TEST(timeline_plan, sound_that_runs_away_never_outlasts_the_file) {
  // 30 s of pictures; each 60 ms sound packet stamped 59 s after the one before.
  std::vector<stamped> packets = only(video, recording(0, 30 * s, 0));
  for (std::int64_t n = 0; n < 30; ++n) packets.push_back({audio, n * 59 * s, n * 60 * ms, 0, 60 * ms});
  const timeline_plan plan = plan_of(packets);
  EXPECT_LE(plan.end, 30 * s + 40 * ms);
  expect_placed(packets, "runaway");
}

TEST(timeline_plan, the_last_picture_lasts_until_the_sound_ends) {
  // A busy machine: pictures every quarter second, the last at 5.75 s.
  const auto packets = recording(0, 6 * s, 0, 0, 250 * ms);
  const timeline_plan plan = plan_of(packets);
  EXPECT_EQ(plan.end, 6 * s);
  EXPECT_EQ(plan.last_picture_lasts, 250 * ms);
  // Without sound, as long as the usual step.
  const timeline_plan silent = plan_of(only(video, packets));
  EXPECT_EQ(silent.end, 6 * s);
}

TEST(timeline_plan, the_sound_devices_drift_comes_from_the_whole_file) {
  // Stamped by the system clock, counted by a device 0.3 % fast, with one
  // packet lost in the first second: the rate is known from the start and
  // the hole stays a hole.
  std::vector<stamped> packets;
  std::int64_t counted = 0;
  for (int n = 0; n < 3000; ++n, counted += 60 * ms) {
    if (n == 8) continue;
    const std::int64_t at = counted * 1000 / 1003;
    packets.push_back({audio, at, at, 0, 60 * ms});
  }
  const timeline_plan plan = plan_of(packets);
  ASSERT_TRUE(plan.sound_drift_known);
  EXPECT_NEAR(plan.sound_drift, 1000.0 / 1003 - 1, 1e-5);
  EXPECT_EQ(plan.joins + plan.damaged, 0);
  expect_placed(packets, "drifting");
}

// Sound stamped by a clock that jitters by up to `jitter` each way, 20 ms
// packets counted by their samples, pictures clean at 25 a second; the
// sound from `at` on is `step` later (negative: earlier), alone: from
// `at` to `at + step` it was lost, or its clock stepped back.
std::vector<packet_record> jittery_sound_step(std::int64_t jitter, std::int64_t step, std::uint64_t seed) {
  constexpr std::int64_t at = 20 * s, length = 40 * s;
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int64_t> off(-jitter, jitter);
  std::vector<std::pair<std::int64_t, packet_record>> written;
  for (std::int64_t t = 0; t < length; t += 40 * ms) {
    packet_record r;
    r.track = video;
    r.at = t;
    r.stamped = true;
    r.size = static_cast<std::int32_t>(300 + t / ms % 700);
    written.push_back({t, r});
  }
  for (std::int64_t t = 0; t < length; t += 20 * ms) {
    if (step > 0 && t >= at && t < at + step) continue;  // lost
    packet_record r;
    r.track = audio;
    r.at = std::max<std::int64_t>(0, (t + (step < 0 && t >= at ? step : 0) + off(random)) / ms * ms);
    r.duration = 20 * ms;
    r.samples = 960;
    r.sample_rate = 48000;
    r.stamped = true;
    r.size = static_cast<std::int32_t>(60 + t / ms % 300);
    written.push_back({t, r});
  }
  std::stable_sort(written.begin(), written.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<packet_record> records;
  for (const auto& w : written) records.push_back(w.second);
  return records;
}

TEST(timeline_plan, a_sound_step_gets_the_same_verdict_whatever_the_jitter) {
  // What the plan makes of each step on a steady track, then with the
  // stamps jittering: a hole is silence as long as it, and a step back
  // alone (the pictures stay where they were) is joined.
  for (const std::int64_t step : {160 * ms, -160 * ms, 400 * ms}) {
    for (const std::int64_t jitter : {0 * ms, 10 * ms, 25 * ms, 50 * ms}) {
      for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const std::vector<packet_record> packets = jittery_sound_step(jitter, step, seed);
        const timeline_plan plan = plan_of(packets);
        SCOPED_TRACE(testing::Message() << "a step of " << step / ms << " ms, jitter " << jitter / ms << " ms, seed " << seed);
        EXPECT_EQ(plan.repeats, 0);
        if (step > 0) {
          EXPECT_EQ(plan.joins, 0);
          ASSERT_EQ(plan.sound_silences.size(), 1u);
          EXPECT_NEAR(static_cast<double>(plan.sound_silences[0].lasting), static_cast<double>(step),
                      static_cast<double>(2 * ms + jitter / 2));
        } else {
          EXPECT_EQ(plan.joins, 1);
          EXPECT_TRUE(plan.sound_silences.empty());
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::converter
