#include "timeline_plan.hpp"

#include "saturating.hpp"
#include "sound_clock.hpp"

#include <algorithm>
#include <cstdint>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>

namespace quorvel::converter {
namespace {

constexpr std::int64_t ms = 1000;
constexpr std::size_t neighbours = 8;               // on each side, that judge a stamp
constexpr auto least_sound_jitter = static_cast<std::int64_t>(sound_clock::jitter_floor_seconds * 1e6);
constexpr std::int64_t most_sound_jitter = 250 * ms;
constexpr std::int64_t least_picture_slack = 100 * ms;
constexpr std::int64_t longest_still_in_a_jump = 1000 * ms;  // pictures stopped this long may hide a jump
constexpr std::int64_t longest_lost_at_a_seam = 1000 * ms;  // a browser's cluster: the demuxer finds the next
constexpr std::size_t most_jumps_reordered = 6;            // two pieces swapped, each with its head misread
constexpr std::int64_t longest_reordered = 4000 * ms;        // of sound between the first of them and the last
constexpr std::int64_t ahead_limit = 60'000 * ms;   // every track's gap up to this is kept: a picture held
constexpr std::int64_t lesson_limit = 21'600'000 * ms;  // no lesson is this long
constexpr std::size_t repeats_compared = 16;
constexpr double largest_drift = sound_clock::largest_drift;

std::int64_t median_of(std::vector<std::int64_t> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

std::int64_t percentile_of(std::vector<std::int64_t> values, double fraction) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(values.size() - 1) * fraction);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? saturating_minus(a, b) : saturating_minus(b, a); }

// One track's stamped packets, in file order.
struct track_view {
  bool sound = false;
  std::vector<std::size_t> records;
  std::vector<std::int64_t> at;        // stamps, damaged ones repaired
  std::vector<std::int64_t> lasting;   // durations (sound: known or the usual)
  std::span<const packet_record> file;
  // Sound: where each packet starts counting every earlier sample once; the
  // stamp less this is what steps when sound is missing or repeated.
  std::vector<std::int64_t> counted;
  std::vector<bool> damaged, dropped;
  std::vector<std::int64_t> offset;    // added to the stamp from this packet on (changes, then summed)
  std::int64_t slack = 0;              // beyond this a stamp is off
  std::int64_t jitter = 0;             // sound: the median change of level from packet to packet
  double drift = 0;                    // sound: the device's, once fitted (stamped less counted, per counted)
  std::int64_t step = 0;               // pictures: the usual step between them
  std::vector<std::int64_t> sorted;    // the stamps kept, sorted

  std::size_t count() const { return at.size(); }
  std::int64_t stored(std::size_t i) const { return file[records[i]].at; }  // the stamp as the file has it
  std::int32_t bytes(std::size_t i) const { return file[records[i]].size; }
  // What stays even across a gap the stamps have no reason for.
  std::int64_t level(std::size_t i) const { return sound ? saturating_minus(at[i], counted[i]) : at[i]; }
  std::int64_t last_end = INT64_MIN;  // on the track's own clock, once repaired
  std::int64_t end() const { return last_end; }
  // The stamps kept, sorted, for fills().
  void index_stamps() {
    sorted.clear();
    for (std::size_t i = 0; i < count(); ++i) {
      if (!dropped[i]) sorted.push_back(at[i]);
    }
    std::sort(sorted.begin(), sorted.end());
  }
  // The first of the track's packets after file record `record`.
  std::size_t first_after(std::size_t record) const {
    return static_cast<std::size_t>(std::upper_bound(records.begin(), records.end(), record) - records.begin());
  }
  // Whether any stamp kept lies strictly inside (from, to).
  bool fills(std::int64_t from, std::int64_t to) const {
    const auto found = std::upper_bound(sorted.begin(), sorted.end(), from);
    return found != sorted.end() && *found < to;
  }
};

track_view view_of(std::span<const packet_record> packets, int track) {
  track_view view;
  view.sound = track == packet_record::sound;
  view.file = packets;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const packet_record& p = packets[i];
    if (p.track != track || !p.stamped) continue;
    view.records.push_back(i);
    view.at.push_back(p.at);
    view.lasting.push_back(std::max<std::int64_t>(p.duration, 0));
  }
  const std::size_t n = view.count();
  view.damaged.assign(n, false);
  view.dropped.assign(n, false);
  view.offset.assign(n + 1, 0);
  std::vector<std::int64_t> sorted = view.at;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::int64_t> steps;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] > sorted[i - 1]) steps.push_back(sorted[i] - sorted[i - 1]);
  }
  view.step = steps.empty() ? 40 * ms : median_of(steps);
  if (view.sound) {
    // A packet lasts as long as its samples: the container's duration is
    // rounded to its clock, and summed that reads as drift (AAC's 23.2 ms
    // stored as 23 ms: a device 1 % slow). The samples are summed exactly,
    // each place rounded once.
    std::vector<double> exact(n, 0);
    std::vector<bool> by_samples(n, false);
    std::vector<std::int64_t> known;
    for (std::size_t i = 0; i < n; ++i) {
      const packet_record& p = packets[view.records[i]];
      if (p.sample_rate > 0) {
        by_samples[i] = true;
        exact[i] = static_cast<double>(std::max(p.samples, 0)) * 1e6 / p.sample_rate;
        view.lasting[i] = std::llround(exact[i]);
      }
      if (view.lasting[i] > 0) known.push_back(view.lasting[i]);
    }
    // A packet of unknown length lasts as long as the others.
    const std::int64_t usual = known.empty() ? view.step : median_of(known);
    for (std::size_t i = 0; i < n; ++i) {
      if (!by_samples[i] && view.lasting[i] <= 0) view.lasting[i] = usual;
      if (!by_samples[i]) exact[i] = static_cast<double>(view.lasting[i]);
    }
    view.counted.resize(n);
    constexpr double longest = 9e18;  // microseconds: damaged lengths saturate
    double counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
      view.counted[i] = std::llround(counted);
      counted = std::min(counted + exact[i], longest);
    }
    std::vector<std::int64_t> jitter;
    for (std::size_t i = 1; i < n; ++i) jitter.push_back(distance(view.level(i), view.level(i - 1)));
    // Jitter is some milliseconds; a track whose every stamp jumps has none to learn.
    view.jitter = percentile_of(jitter, 0.5);
    view.slack = std::clamp(4 * view.jitter, least_sound_jitter, most_sound_jitter);
  } else {
    // Pictures held back for B-frames come after some shown later: how
    // many, counted among the few before (one stray stamp counts once for
    // each of those after it, not by how far it is off).
    std::vector<std::int64_t> reordered;
    for (std::size_t i = 1; i < n; ++i) {
      std::int64_t later_ones = 0;
      for (std::size_t j = i; j > 0 && i - j < 16; --j) later_ones += view.at[j - 1] > view.at[i] ? 1 : 0;
      reordered.push_back(later_ones);
    }
    view.slack = std::max(least_picture_slack, (2 * percentile_of(reordered, 0.9) + 2) * view.step);
  }
  return view;
}

// A stamp that its neighbours on both sides agree against (or, for the
// first ones, those after it) is damaged: it goes where they say.
void repair(track_view& t) {
  const std::size_t n = t.count();
  std::vector<std::int64_t> level(n);
  for (std::size_t i = 0; i < n; ++i) level[i] = t.level(i);
  std::vector<std::size_t> side;
  // The packet whose level is the median of those in [from, to).
  const auto median_between = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
    if (to <= from) return std::nullopt;
    side.resize(to - from);
    std::iota(side.begin(), side.end(), from);
    const auto middle = side.begin() + static_cast<std::ptrdiff_t>(side.size() / 2);
    std::nth_element(side.begin(), middle, side.end(), [&](std::size_t a, std::size_t b) { return level[a] < level[b]; });
    return *middle;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto before_at = median_between(i >= neighbours ? i - neighbours : 0, i);
    const auto after_at = median_between(i + 1, std::min(n, i + 1 + neighbours));
    const auto before = before_at ? std::optional(level[*before_at]) : std::nullopt;
    const auto after = after_at ? std::optional(level[*after_at]) : std::nullopt;
    const std::int64_t own = level[i];
    bool damaged = false;
    if (before && after) {
      const std::int64_t low = std::min(*before, *after), high = std::max(*before, *after);
      // The sides must be one run: sound at one level, pictures close.
      const std::int64_t apart = saturating_minus(*after, *before);
      const bool one_run = t.sound ? distance(*before, *after) <= t.slack
                                   : apart >= -t.slack && apart <= static_cast<std::int64_t>(2 * neighbours + 1) * t.step + t.slack;
      damaged = one_run && (own > saturating_plus(high, t.slack) || own < saturating_minus(low, t.slack));
      // Pictures right at a jump sit beside their own kind: a stray sits
      // away from both of its neighbours.
      // Where the track goes back right after it (a repeat begins), it ends
      // a run; one between its two neighbours is a ragged step.
      if (!t.sound && damaged) {
        damaged = distance(own, level[i - 1]) > t.slack &&
                  (i + 1 >= n || (distance(own, level[i + 1]) > t.slack &&
                                  level[i + 1] >= saturating_minus(level[i - 1], t.slack) &&
                                  (own < std::min(level[i - 1], level[i + 1]) || own > std::max(level[i - 1], level[i + 1]))));
      }
    } else if (!before && after && n - i - 1 >= 3) {
      // The first ones: only late, as a still screen may follow an early one.
      damaged = own > saturating_plus(*after, t.slack);
    }
    if (!damaged) continue;
    t.damaged[i] = true;
    if (t.sound) {
      // Between the two sides' levels as far along as its samples are: a
      // device's drift moves the level steadily.
      std::int64_t placed_level = *after;
      if (before) {
        const double from = static_cast<double>(t.counted[*before_at]), to = static_cast<double>(t.counted[*after_at]);
        const double along = to > from ? std::clamp((static_cast<double>(t.counted[i]) - from) / (to - from), 0.0, 1.0) : 0.5;
        placed_level = saturating_plus(*before, std::llround(along * static_cast<double>(saturating_minus(*after, *before))));
      }
      t.at[i] = saturating_plus(t.counted[i], placed_level);
    } else {
      // Between the nearest good pictures on each side.
      std::optional<std::int64_t> earlier, later;
      for (std::size_t j = i; j > 0; --j) {
        if (!t.damaged[j - 1]) {
          earlier = t.at[j - 1];
          break;
        }
      }
      const std::int64_t lowest = before ? saturating_minus(*before, t.slack) : INT64_MIN;
      for (std::size_t j = i + 1; j < n; ++j) {
        if (level[j] >= lowest && level[j] <= saturating_plus(*after, t.slack)) {
          later = level[j];
          break;
        }
      }
      t.at[i] = earlier && later ? std::midpoint(*earlier, *later)
                : later          ? saturating_minus(*later, t.step)
                                 : saturating_plus(*earlier, t.step);
    }
  }
  t.index_stamps();
  // A picture's stored duration may be damaged (hours): the usual step.
  for (std::size_t i = 0; i < n; ++i) t.last_end = std::max(t.last_end, saturating_plus(t.at[i], t.sound ? t.lasting[i] : t.step));
}

// Where a track's stamps jump: `from` is where it would have gone on, `to`
// where it goes on.
struct boundary {
  std::size_t index;  // the first packet after it
  std::int64_t from, to;
  std::int64_t latest_before;  // pictures: the latest stamp before it
  bool used = false;
  bool hidden = false;  // sound: found by the medians alone, the stamps show no jump
  // Sound: how far its level moves here, from the medians on each side
  // (a stamp's own jitter left out).
  std::int64_t step = 0;
  std::int64_t jump() const { return saturating_minus(to, from); }
};

constexpr std::size_t step_window = 16;  // sound packets on each side whose median level tells a step

// A sound track's level with the device's drift taken out, and the median
// of it over [from, to).
struct steady_levels {
  std::vector<std::int64_t> level;
  mutable std::vector<std::int64_t> scratch;
  explicit steady_levels(const track_view& t) : level(t.count()) {
    for (std::size_t i = 0; i < t.count(); ++i) {
      level[i] = saturating_minus(t.level(i), std::llround(t.drift * static_cast<double>(t.counted[i])));
    }
  }
  std::int64_t median(std::size_t from, std::size_t to) const {
    scratch.assign(level.begin() + static_cast<std::ptrdiff_t>(from), level.begin() + static_cast<std::ptrdiff_t>(to));
    return median_of(scratch);
  }
  double mean(std::size_t from, std::size_t to) const {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(level[i]);
    return sum / static_cast<double>(to - from);
  }
};

// The least move of a sound track's level that is a step, not its jitter.
std::int64_t least_step(const track_view& t) { return std::max(least_sound_jitter, 5 * t.jitter / 2); }

// Steps the jitter hides from packet to packet (within the slack, or a
// stamp's jitter taking a packet's step back under it): where
// the level's median over the packets on each side moves by more than
// such medians wander (some 0.45 of the jitter for 16 packets; 2.5 times
// the jitter is beyond 5 of that). So a step is found, and judged, as the
// same step on a steady track would be, whatever the jitter.
void add_hidden_steps(const track_view& t, std::vector<boundary>& found) {
  const std::size_t n = t.count(), w = step_window;
  const std::int64_t threshold = least_step(t);
  if (n < 2 * w + 1) return;
  const steady_levels levels(t);
  std::vector<std::size_t> shown;  // the steps the stamps show outright
  for (const boundary& b : found) shown.push_back(b.index);
  std::vector<boundary> hidden;
  std::size_t i = w;
  while (i + w <= n) {
    const std::int64_t moved = saturating_minus(levels.median(i, i + w), levels.median(i - w, i));
    if (distance(moved, 0) <= threshold) {
      ++i;
      continue;
    }
    // The run of places that see the same step; it is where the means on
    // each side differ most.
    const bool up = moved > 0;
    std::size_t end = i + 1, best = i;
    double most = 0;
    for (std::size_t k = i; k + w <= n; ++k) {
      const std::int64_t here = saturating_minus(levels.median(k, k + w), levels.median(k - w, k));
      if (distance(here, 0) <= threshold || (here > 0) != up) break;
      const double apart = std::abs(levels.mean(k, k + w) - levels.mean(k - w, k));
      if (apart > most) {
        most = apart;
        best = k;
      }
      end = k + 1;
    }
    const auto near = std::lower_bound(shown.begin(), shown.end(), i > w ? i - w : 0);
    if (near == shown.end() || *near > end + w) {
      const std::int64_t before = levels.median(best - w, best), after = levels.median(best, best + w);
      const auto drifted = std::llround(t.drift * static_cast<double>(t.counted[best]));
      boundary b{best, saturating_plus(t.counted[best], saturating_plus(before, drifted)),
                 saturating_plus(t.counted[best], saturating_plus(after, drifted)), t.at[best - 1]};
      b.hidden = true;
      hidden.push_back(b);
    }
    i = end + w;
  }
  found.insert(found.end(), hidden.begin(), hidden.end());
  std::sort(found.begin(), found.end(), [](const boundary& a, const boundary& b) { return a.index < b.index; });
}

// A step the medians found that, measured over the wider window, moves the
// level no more than what finds one: the jitter's, no step. Whether any
// went.
bool drop_steps_within_jitter(const track_view& t, std::vector<boundary>& found) {
  const std::int64_t threshold = least_step(t);
  const auto within = [&](const boundary& b) { return b.hidden && distance(b.step, 0) <= threshold; };
  const auto gone = std::remove_if(found.begin(), found.end(), within);
  const bool any = gone != found.end();
  found.erase(gone, found.end());
  return any;
}

// How far the level moves at each boundary, from the medians between it
// and its neighbours (at most `measured_window` packets each side).
constexpr std::size_t measured_window = 4 * step_window;
void measure_steps(const track_view& t, std::vector<boundary>& found) {
  if (found.empty()) return;
  const steady_levels levels(t);
  for (std::size_t k = 0; k < found.size(); ++k) {
    const std::size_t i = found[k].index;
    const std::size_t lo = std::max(k > 0 ? found[k - 1].index : 0, i > measured_window ? i - measured_window : 0);
    const std::size_t hi = std::min(k + 1 < found.size() ? found[k + 1].index : t.count(), i + measured_window);
    found[k].step = lo < i && i < hi ? saturating_minus(levels.median(i, hi), levels.median(lo, i)) : found[k].jump();
  }
}

std::vector<boundary> jumps_of(const track_view& t) {
  std::vector<boundary> found;
  if (t.sound) {
    for (std::size_t i = 1; i < t.count(); ++i) {
      if (distance(t.level(i), t.level(i - 1)) > t.slack) {
        found.push_back({i, saturating_plus(t.at[i - 1], t.lasting[i - 1]), t.at[i], t.at[i - 1]});
      }
    }
    add_hidden_steps(t, found);
    return found;
  }
  std::int64_t latest = t.count() > 0 ? t.at[0] : 0;
  for (std::size_t i = 1; i < t.count(); ++i) {
    if (t.at[i] < saturating_minus(latest, t.slack) || t.at[i] > saturating_plus(latest, t.slack)) {
      found.push_back({i, saturating_plus(latest, t.step), t.at[i], latest});
      latest = t.at[i];
    } else {
      latest = std::max(latest, t.at[i]);
    }
  }
  return found;
}

constexpr std::size_t misread_run = 4;     // packets misread where two pieces of an upload meet
constexpr std::size_t settled_run = 8;     // packets on each side that show the track going on
constexpr std::size_t misread_at_a_splice = 16;  // packets after a seam that may still be misread

// Where a track's stamps jump. Where two pieces of an upload meet mid-cluster,
// the few packets after the seam (the start of the later piece) are read
// against the wrong cluster: a run that short between two long ones is
// misread (counted damaged) and goes right before the packets after it,
// and the jump goes from before it to after it. A seam cuts through both
// tracks, and the sound's samples show which of its packets were misread
// (they stand off the level on both sides), so a few pictures between two
// jumps are misread only where sound beside them in the file was: a
// change-driven capture shows a lone new slide between two still screens,
// or a slide or two before a piece lost, at its own time. `misread_heard`:
// the sound's misread records, in the file order; the track's own are
// added to `misread`.
// Where clusters lie further apart than the pieces, the later piece's head
// is longer than a few packets: up to a cluster of both tracks, read
// against the cluster before the seam. The sound shows it stepping back
// into what the track already holds and then on as far or further: it fits
// only right before the rest of its piece, and goes there. `heads`: where
// in the file the sound's were, and how far they moved, for the pictures.
// Whether packets outside [from, to) lie where that run would go at
// `level`: it cannot go there. `sorted`: the track's stamps, sorted.
bool holds_elsewhere(const track_view& t, const std::vector<std::int64_t>& sorted, std::size_t from, std::size_t to,
                     std::int64_t level) {
  const std::int64_t start = saturating_plus(saturating_plus(t.counted[from], level), t.slack);
  const std::int64_t end = saturating_minus(saturating_plus(t.counted[to - 1], level), t.slack);
  if (start >= end) return false;
  const auto there = std::lower_bound(sorted.begin(), sorted.end(), end) - std::upper_bound(sorted.begin(), sorted.end(), start);
  std::ptrdiff_t own = 0;
  for (std::size_t i = from; i < to; ++i) own += t.at[i] > start && t.at[i] < end ? 1 : 0;
  return there > own;
}

struct misread_head {
  std::size_t after, first, before;  // records: the last sound packet before the seam, the head's first, the first after it
  std::int64_t moved;                // how much later the head goes
};

std::vector<boundary> boundaries_of(track_view& t, const std::vector<std::size_t>& misread_heard,
                                    std::vector<std::size_t>& misread, std::vector<misread_head>* heads = nullptr) {
  const std::vector<boundary> jumps = jumps_of(t);
  const auto heard_at_seam = [&](const boundary& here, const boundary& next) {
    if (t.sound) return true;
    const std::size_t from = t.records[here.index - 1], to = t.records[next.index] + misread_at_a_splice;
    const auto first = std::upper_bound(misread_heard.begin(), misread_heard.end(), from);
    return first != misread_heard.end() && *first <= to;
  };
  std::vector<boundary> found;
  std::vector<std::int64_t> sorted_at;  // once a head is looked for
  for (std::size_t k = 0; k < jumps.size(); ++k) {
    const boundary& here = jumps[k];
    if (k + 1 < jumps.size()) {
      const boundary& next = jumps[k + 1];
      const std::size_t before = here.index - (k > 0 ? jumps[k - 1].index : 0);
      const std::size_t after = (k + 2 < jumps.size() ? jumps[k + 2].index : t.count()) - next.index;
      const bool few = next.index - here.index <= misread_run;
      const bool head_shaped = heads != nullptr && here.jump() < 0 && next.jump() > 0 &&
                               saturating_plus(next.jump(), t.slack) >= saturating_minus(0, here.jump());
      const bool settled = before >= settled_run && after >= settled_run && heard_at_seam(here, next);
      if (settled && head_shaped && sorted_at.empty()) {
        sorted_at = t.at;
        std::sort(sorted_at.begin(), sorted_at.end());
      }
      const bool head = settled && head_shaped &&
                        !holds_elsewhere(t, sorted_at, here.index, next.index, t.level(next.index));
      if ((few || head) && settled) {
        if (!few) {
          heads->push_back({t.records[here.index - 1], t.records[here.index], t.records[next.index],
                            saturating_minus(t.level(next.index), t.level(next.index - 1))});
        }
        for (std::size_t i = here.index; i < next.index; ++i) {
          t.damaged[i] = true;
          t.at[i] = t.sound ? saturating_plus(t.counted[i], t.level(next.index))
                            : saturating_minus(t.at[next.index], static_cast<std::int64_t>(next.index - i) * t.step);
        }
        for (std::size_t i = here.index; i < next.index; ++i) misread.push_back(t.records[i]);
        found.push_back({here.index, here.from, t.at[here.index], here.latest_before});
        ++k;
        continue;
      }
    }
    found.push_back(here);
  }
  if (t.sound) measure_steps(t, found);
  return found;
}

// The pictures in the stretch of the file where the sound's head was
// misread move as far: a cluster's misreading moves both tracks alike.
// Those there before the head's first sound that go on from the pictures
// before (the earlier piece's last), and those that jump on (the rest of
// the later piece), stay.
void move_heads(track_view& t, const std::vector<misread_head>& heads) {
  for (const misread_head& h : heads) {
    std::size_t i = t.first_after(h.after);
    if (i == 0) continue;
    const std::int64_t latest = t.at[i - 1];
    // Pictures after the head's first sound are the head's, however
    // seamlessly their misread stamps go on.
    while (i < t.count() && t.records[i] < h.first && t.at[i] >= latest) ++i;
    for (std::int64_t previous = latest; i < t.count() && t.records[i] < h.before; ++i) {
      if (t.at[i] > saturating_plus(previous, t.slack)) break;
      previous = t.at[i];
      t.at[i] = saturating_plus(t.at[i], h.moved);
      t.damaged[i] = true;
    }
  }
}

// What the packets from `b` on say of repeating those before it at the
// same stamps (a piece of an upload sent twice). Where the first copy ends
// mid-cluster, a few packets after the splice are read against the wrong
// cluster, with wrong stamps: the repeat may start a few packets on. Equal
// sizes prove it only where they vary (a run of equal sizes, as
// constant-rate sound or a still screen gives, proves nothing); packets
// that lie where the track was but repeat nothing rule it out.
struct repeat_evidence {
  bool proves = false, rules_out = false;
  std::size_t start = 0;  // the first packet of the repeat
  std::size_t copied = 0;  // packets from `start` on that copy those before the jump, one for one
};

constexpr std::size_t repeat_run = 3;
constexpr std::size_t repeat_window = 4096;  // packets before a jump a repeat may copy
constexpr std::size_t repeat_candidates = 8;

// A piece sent twice is the same bytes again: its packets copy a run of
// those before the jump one for one, stamps (as stored) and sizes. Counting
// the copy, not stamps, finds where it ends also where stamps jitter out of
// order.
repeat_evidence repeats_before(const track_view& t, const boundary& b) {
  repeat_evidence best{false, false, b.index, 0};
  bool covered = false;  // a packet lies where the track was
  const std::size_t earliest = b.index > repeat_window ? b.index - repeat_window : 0;
  for (std::size_t start = b.index; start < t.count() && start < b.index + misread_at_a_splice; ++start) {
    // Packets before the copy are misread at the splice, or stand where the
    // track was: one the track goes on with is no splice.
    if (!t.damaged[start] && t.at[start] > saturating_plus(b.latest_before, t.slack)) break;
    covered = covered || t.at[start] <= b.latest_before;
    // The nearest few packets the start is the same as: more are a file of
    // equal stamps and sizes, where copies prove nothing.
    std::size_t alike = 0;
    for (std::size_t j = b.index; j-- > earliest && alike < repeat_candidates;) {
      if (t.stored(start) != t.stored(j) || t.bytes(start) != t.bytes(j)) continue;
      ++alike;
      std::size_t copied = 0;
      while (start + copied < t.count() && j + copied < b.index && t.stored(start + copied) == t.stored(j + copied) &&
             t.bytes(start + copied) == t.bytes(j + copied)) {
        ++copied;
      }
      if (copied > best.copied) best = {false, false, start, copied};
    }
    if (best.copied >= repeat_run) break;
  }
  if (best.copied < repeat_run) return {false, covered, b.index, 0};
  for (std::size_t i = best.start; i < best.start + std::min(best.copied, repeats_compared); ++i) {
    best.proves = best.proves || t.bytes(i) != t.bytes(best.start);
  }
  return best;
}

// Leaves out the packets misread at the splice and the repeat after them:
// the copy, or where none is known, up to where the track was.
int drop_repeats(track_view& t, const boundary& b, const repeat_evidence& repeat) {
  int dropped = 0;
  for (std::size_t i = b.index; i < t.count(); ++i) {
    if (repeat.copied > 0 ? i >= repeat.start + repeat.copied : i >= repeat.start && t.at[i] > b.latest_before) break;
    t.dropped[i] = true;
    ++dropped;
  }
  return dropped;
}

// A piece sent twice right after itself, where the first copy ended just
// into a new cluster: the second copy is read against that cluster, every
// stamp later by the same amount, so the track seems to go on and jumps
// back only where the copy ends (at `b`). Its packets copy a run before
// them size for size, their stamps all shifted alike: they prove it where
// their sizes vary, or where the other track's copy is shifted as much
// (`known_shift`: a cluster's misreading moves both tracks alike).
struct shifted_copy {
  std::size_t from;    // its first packet (b.index: none)
  std::int64_t shift;  // how much later each stamp reads
};

shifted_copy shifted_copy_before(const track_view& t, const boundary& b, std::int64_t known_shift = 0) {
  constexpr std::size_t shortest = 8;  // packets: sizes alone, one shift, prove no less
  shifted_copy found{b.index, 0};
  if (b.index == 0 || b.jump() >= 0) return found;
  const std::size_t last = b.index - 1;
  const std::size_t earliest = last > repeat_window ? last - repeat_window : 0;
  std::size_t alike = 0;
  for (std::size_t j = last; j-- > earliest && alike < repeat_candidates;) {
    const std::int64_t shift = saturating_minus(t.stored(last), t.stored(j));
    if (t.bytes(j) != t.bytes(last) || shift <= 0 || (known_shift != 0 && shift != known_shift)) continue;
    ++alike;
    std::size_t copied = 0;
    bool sizes_vary = false;
    while (copied <= j && last - copied > j && t.bytes(last - copied) == t.bytes(j - copied) &&
           saturating_minus(t.stored(last - copied), t.stored(j - copied)) == shift) {
      sizes_vary = sizes_vary || t.bytes(last - copied) != t.bytes(last);
      ++copied;
    }
    if (copied < shortest || (!sizes_vary && known_shift == 0) || last + 1 - copied >= found.from) continue;
    // After the copy the track goes on from the first copy's end, or
    // repeats some of it: a recorder starting over lands anywhere else.
    const std::size_t first = last + 1 - copied;
    const std::int64_t original_start = saturating_minus(t.stored(first), shift);
    const std::int64_t track_was = first > 0 ? saturating_plus(t.stored(first - 1), t.lasting[first - 1]) : original_start;
    const std::int64_t landing = t.stored(b.index);
    if (landing >= saturating_minus(original_start, t.slack) && landing <= saturating_plus(track_was, t.slack)) {
      found = {first, shift};
    }
  }
  return found;
}

struct planner {
  track_view pictures, sound;
  bool have_pictures = false, have_sound = false;
  timeline_plan plan;

  void shift(track_view& t, std::size_t index, std::int64_t by) {
    t.offset[index] = saturating_plus(t.offset[index], by);
  }

  // Every pictures' jump that may be the one the sound's jump at `s` makes,
  // with how far apart their ends lie: the pictures stop no later than the
  // sound jumps (up to a minute earlier: a still screen before it) and go
  // on no earlier than the sound goes on, the same way.
  // `by_from`: the candidates' indices in the order of their `from`, so
  // that only those near are looked at (a damaged file jumps everywhere).
  template <typename each>
  void for_matching_pictures(const std::vector<boundary>& candidates, const std::vector<std::size_t>& by_from,
                             const boundary& s, each&& found) const {
    const std::int64_t close = sound.slack + pictures.slack + pictures.step + sound.lasting.front();
    const std::int64_t earliest = saturating_minus(s.from, ahead_limit), latest = saturating_plus(s.from, close);
    auto k = std::partition_point(by_from.begin(), by_from.end(),
                                  [&](std::size_t c) { return candidates[c].from < earliest; });
    for (; k != by_from.end() && candidates[*k].from <= latest; ++k) {
      const boundary& p = candidates[*k];
      const bool brackets = p.to >= saturating_minus(s.to, close);
      const bool same_way = (p.jump() < 0) == (s.jump() < 0) || p.jump() >= longest_still_in_a_jump;
      if (brackets && same_way) found(*k, saturating_plus(distance(p.from, s.from), distance(p.to, s.to)));
    }
    // Whatever their stamps say (one track recorded later than the other),
    // both jump at one place in the file: a piece lost, or a seam.
    if (s.index == 0) return;
    const std::size_t heard_before = sound.records[s.index - 1], heard_after = sound.records[s.index];
    auto c = std::partition_point(candidates.begin(), candidates.end(),
                                  [&](const boundary& p) { return pictures.records[p.index] < heard_before; });
    // One as far as the other there is the same jump, whatever other
    // pictures' jump stands nearer by stamps: nearest of all.
    for (; c != candidates.end() && pictures.records[c->index - 1] < heard_after; ++c) {
      const bool same_way = (c->jump() < 0) == (s.jump() < 0);
      if (same_way) {
        const bool as_far = distance(c->jump(), s.jump()) <= close;
        found(static_cast<std::size_t>(c - candidates.begin()),
              as_far ? 0 : saturating_plus(distance(c->from, s.from), distance(c->to, s.to)));
      }
    }
  }

  void decide_sound(const boundary& s, boundary* p) {
    if (sound.dropped[s.index]) return;  // inside a repeat left out already
    // As far as the level moves, not as two stamps that may jitter say.
    const std::int64_t jump = s.step;
    // Sent twice: one track proves it and none that jumped with it rules it out.
    const repeat_evidence heard = repeats_before(sound, s);
    const repeat_evidence seen = p != nullptr ? repeats_before(pictures, *p) : repeat_evidence{};
    if ((heard.proves || seen.proves) && !heard.rules_out && !seen.rules_out) {
      plan.repeats += drop_repeats(sound, s, heard);
      if (p != nullptr) {
        plan.repeats += drop_repeats(pictures, *p, seen);
        plan.repeats += drop_misread_before(*p, sound.records[s.index]);
      }
      settle_after_repeat(s);
      return;
    }
    if (jump < 0) {
      if (p == nullptr && have_pictures && goes_on_across(s)) {
        // Sent again (its later stamps meet the pictures' again) or its
        // clock stepped back (they stay behind): the ends tell. The repeat
        // is cut where the sound was.
        const std::int64_t kept = distance(sound.end(), pictures.end());
        const std::int64_t joined = distance(saturating_minus(sound.end(), jump), pictures.end());
        if (kept <= joined) {
          plan.repeats += drop_heard_again(s);
          return;
        }
      }
      join(s, p);
      return;
    }
    const bool filled = sound.fills(saturating_plus(s.from, sound.slack), saturating_minus(s.to, sound.slack));
    const bool beyond = p != nullptr    ? jump > ahead_limit
                        : have_pictures ? s.to > saturating_plus(pictures.end(), sound.slack)
                                        : jump > ahead_limit;
    if (filled || beyond) {
      join(s, p);
    } else {
      // A hole, kept: silence as long as the step, played where it is.
      plan.sound_silences.push_back({sound.records[s.index], std::max<std::int64_t>(s.step, 0)});
    }
  }

  // Where the sound was misread before its repeat (from file record
  // `heard_from` on), the pictures in that stretch of the file before their
  // own jump `p` were misread with it: those that stand where the pictures
  // kept after the repeat go, or later, are the first copy's end once more,
  // read against the wrong cluster or garbled at the splice: left out.
  int drop_misread_before(const boundary& p, std::size_t heard_from) {
    std::size_t after = p.index;
    while (after < pictures.count() && pictures.dropped[after]) ++after;
    if (after == pictures.count()) return 0;
    int dropped = 0;
    for (std::size_t i = p.index; i-- > 0 && pictures.records[i] > heard_from && !pictures.dropped[i];) {
      if (pictures.at[i] < pictures.at[after]) break;
      pictures.dropped[i] = true;
      ++dropped;
    }
    return dropped;
  }

  // Sound sent again from `s` on, as much as it steps back: left out by its
  // samples (its stamps may jitter), each packet whose middle is heard
  // already.
  int drop_heard_again(const boundary& s) { return drop_overlap(s.index, saturating_minus(0, s.step)); }

  // Leaves out the sound from `from` on whose middle lies within the first
  // `overlap` microseconds of its samples.
  int drop_overlap(std::size_t from, std::int64_t overlap) {
    int dropped = 0;
    for (std::size_t i = from; i < sound.count(); ++i) {
      if (sound.dropped[i]) continue;
      const std::int64_t middle = saturating_plus(saturating_minus(sound.counted[i], sound.counted[from]), sound.lasting[i] / 2);
      if (middle >= overlap) break;
      sound.dropped[i] = true;
      ++dropped;
    }
    return dropped;
  }

  // With a repeat left out, the sound after it may still step from the
  // sound before (packets misread where the copy was spliced in repeat a
  // few after it): that too is overlap cut, or a hole kept.
  void settle_after_repeat(const boundary& s) {
    std::size_t next = s.index;
    while (next < sound.count() && sound.dropped[next]) ++next;
    if (next == sound.count()) return;
    const std::int64_t left_out = saturating_minus(sound.counted[next], sound.counted[s.index]);
    settle(next, saturating_plus(s.step, left_out));
  }

  // Where the sound from `next` on stands `still` off where the sound before
  // it ends: beyond the slack, the overlap cut or the hole kept as silence.
  void settle(std::size_t next, std::int64_t still) {
    if (still < -sound.slack) {
      plan.repeats += drop_overlap(next, saturating_minus(0, still));
    } else if (still > sound.slack) {
      plan.sound_silences.push_back({sound.records[next], still});
    }
  }

  // A second copy read with shifted stamps before the jump, in either
  // track: left out, with what repeats after the jump (up to where the
  // track was before the copy); the sound then goes on from where it was.
  bool drop_shifted_copies(const boundary& s, boundary* p) {
    // The sound's sizes alone prove nothing: a beep every second repeats them.
    if (p == nullptr) return false;
    const shifted_copy seen = shifted_copy_before(pictures, *p);
    if (seen.from >= p->index) return false;
    const shifted_copy heard = shifted_copy_before(sound, s, seen.shift);
    const auto drop_copy = [&](track_view& t, const boundary& b, std::size_t from) {
      boundary after = b;
      for (std::size_t i = from; i < b.index; ++i) {
        t.dropped[i] = true;
        ++plan.repeats;
      }
      if (from > 0) after.latest_before = t.at[from - 1];
      plan.repeats += drop_repeats(t, after, repeats_before(t, after));
    };
    drop_copy(sound, s, heard.from);
    drop_copy(pictures, *p, seen.from);
    settle_between(heard.from);
    return true;
  }

  // Where sound is left out from `gap` on: the first packet kept after it
  // goes on where the last before it ends.
  void settle_between(std::size_t gap) {
    if (gap == 0) return;
    const std::size_t before = gap - 1;
    std::size_t next = gap;
    while (next < sound.count() && sound.dropped[next]) ++next;
    if (next == sound.count()) return;
    settle(next, saturating_minus(sound.at[next], saturating_plus(sound.at[before], sound.lasting[before])));
  }

  // Each silence before the first packet kept from its place on, in order.
  void place_silences() {
    auto& silences = plan.sound_silences;
    for (auto& quiet : silences) {
      auto i = static_cast<std::size_t>(std::lower_bound(sound.records.begin(), sound.records.end(), quiet.record) -
                                        sound.records.begin());
      while (i < sound.count() && sound.dropped[i]) ++i;
      quiet.record = i < sound.count() ? sound.records[i] : SIZE_MAX;
    }
    std::erase_if(silences, [](const timeline_plan::silence& quiet) { return quiet.record == SIZE_MAX || quiet.lasting <= 0; });
    std::sort(silences.begin(), silences.end(), [](const auto& a, const auto& b) { return a.record < b.record; });
  }

  // Whether the pictures go on through the place the sound jumps at.
  bool goes_on_across(const boundary& s) const {
    return pictures.fills(saturating_minus(s.from, longest_still_in_a_jump), s.from) &&
           pictures.fills(s.from, saturating_plus(s.from, longest_still_in_a_jump));
  }

  void join(const boundary& s, boundary* p) { join_by(s, p, saturating_minus(0, s.step)); }

  void join_by(const boundary& s, boundary* p, std::int64_t by) {
    shift(sound, s.index, by);
    if (p != nullptr) shift(pictures, p->index, by);
    ++plan.joins;
  }

  // Two pieces swapped: the sound jumps on to the later (`later`), back to
  // the earlier (`earlier`), then on (`after`), and each run goes on from
  // where its neighbour in time ends. Played in the order received, each
  // run starts after the hole its own neighbour in time leaves before it
  // (bytes garbled where pieces meet are lost), so what follows the two
  // stays where it was and the length is kept. The holes before the later
  // run, the earlier and the one after them, by the sound's levels and
  // samples (a stamp's jitter left out); none where the jumps are no swap.
  // A run read against the wrong cluster moves one hole as far as it takes
  // from another: beyond the jitter, one of them is an overlap, and no
  // swap is proved (so the earlier piece last in the file proves none).
  std::optional<std::array<std::int64_t, 3>> swap_holes(const boundary& later, const boundary& earlier,
                                                       const boundary& after) const {
    if (later.jump() <= 0 || earlier.jump() >= 0 || after.jump() <= 0) return std::nullopt;
    // How long each run lasts on the stamps' clock, which the device drifts against.
    const auto lasts = [&](std::size_t from, std::size_t to) {
      return std::llround(static_cast<double>(saturating_minus(sound.counted[to], sound.counted[from])) * (1 + sound.drift));
    };
    const std::int64_t later_lasts = lasts(later.index, earlier.index), earlier_lasts = lasts(earlier.index, after.index);
    const std::array<std::int64_t, 3> holes{
        saturating_minus(saturating_minus(0, earlier.step), saturating_plus(later_lasts, earlier_lasts)),
        saturating_plus(later_lasts, saturating_plus(later.step, earlier.step)),
        saturating_plus(earlier_lasts, saturating_plus(earlier.step, after.step))};
    for (const std::int64_t hole : holes) {
      if (hole < -sound.slack || hole > longest_lost_at_a_seam) return std::nullopt;
    }
    return holes;
  }

  // Joined with the pictures' jump, or where it has none (a step within
  // the pictures' slack), with the pictures from that place in the file on.
  void join_with_pictures_there(const boundary& s, boundary* p) {
    if (p != nullptr || s.index == 0) {
      join(s, p);
      return;
    }
    const std::int64_t by = saturating_minus(0, s.step);
    join_by(s, nullptr, by);
    shift(pictures, pictures.first_after(sound.records[s.index - 1]), by);
  }

  // Pieces received out of order with their heads read against the wrong
  // clusters: a few jumps close together, both ways, after which the sound
  // is back at its level before them (every sample between them is the
  // recording's, in another order). Each is joined, so the pieces play in
  // the order received and what follows stays where it was. The last of
  // such jumps from `first` on, or `first` where they are none.
  std::size_t reordered_through(const std::vector<boundary>& jumps, const std::vector<bool>& decided,
                                std::size_t first) const {
    bool back = false, on = false;
    std::int64_t moved = 0;
    for (std::size_t k = first; k < jumps.size() && k < first + most_jumps_reordered; ++k) {
      if (decided[k]) break;
      if (saturating_minus(sound.counted[jumps[k].index], sound.counted[jumps[first].index]) > longest_reordered) break;
      (jumps[k].step < 0 ? back : on) = true;
      moved = saturating_plus(moved, jumps[k].step);
      if (k >= first + 3 && back && on && distance(moved, 0) <= sound.slack) return k;
    }
    return first;
  }

  // Each jump of a swap joined but for its hole, kept as silence where it
  // is beyond the jitter.
  void join_swapped(const std::array<const boundary*, 3>& jumps, const std::array<boundary*, 3>& seen,
                    const std::array<std::int64_t, 3>& holes) {
    for (std::size_t i = 0; i < jumps.size(); ++i) {
      const std::int64_t kept = holes[i] > sound.slack ? holes[i] : 0;
      join_by(*jumps[i], seen[i], saturating_minus(kept, jumps[i]->step));
      if (kept > 0) plan.sound_silences.push_back({sound.records[jumps[i]->index], kept});
    }
  }

  void decide_pictures(const boundary& p) {
    if (pictures.dropped[p.index]) return;  // inside a repeat left out already
    const std::int64_t jump = p.jump();
    if (const repeat_evidence seen = repeats_before(pictures, p); seen.proves) {
      plan.repeats += drop_repeats(pictures, p, seen);
      return;
    }
    if (jump >= 0) {
      const bool filled =
          pictures.fills(saturating_plus(p.latest_before, pictures.slack), saturating_minus(p.to, pictures.slack));
      const bool beyond = have_sound ? p.to > saturating_plus(sound.end(), ahead_limit) : jump > lesson_limit;
      if (!filled && !beyond) return;  // a still screen: held
    }
    shift(pictures, p.index, saturating_minus(p.from, p.to));
    ++plan.joins;
  }

  // A track that starts beyond everything the other holds, by more than a
  // pause: joined where the other ends.
  void start_within(track_view& t, const track_view& other) {
    if (t.count() == 0 || other.count() == 0) return;
    const std::int64_t first = *std::min_element(t.at.begin(), t.at.begin() + std::min<std::ptrdiff_t>(16, t.count()));
    const std::int64_t other_end = other.end();
    if (first > saturating_plus(other_end, ahead_limit)) {
      shift(t, 0, saturating_minus(other_end, first));
      ++plan.joins;
    }
  }

  void apply_offsets(track_view& t) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < t.count(); ++i) {
      sum = saturating_plus(sum, t.offset[i]);
      t.at[i] = saturating_plus(t.at[i], sum);
    }
  }

  // Two recordings appended: the earlier one's last packet has its end
  // trimmed, and the later one's sound follows it.
  void find_appended(std::span<const packet_record> packets) {
    for (std::size_t i = 0; i + 1 < sound.count(); ++i) {
      if (packets[sound.records[i]].trimmed) plan.sound_restarts.push_back(sound.records[i + 1]);
    }
  }

  // `steps`: where the sound's level steps, beside where its stamps jump
  // from packet to packet.
  void fit_drift(const std::vector<boundary>& steps = {}) {
    // Least squares of stamp against samples within each unbroken run, the
    // runs pooled: a hole or a join moves a run, not the rate.
    double spread = 0, together = 0, span = 0;
    std::size_t first = 0;
    const auto run_ends = [&](std::size_t end) {
      double n = 0, x = 0, y = 0;
      for (std::size_t i = first; i < end; ++i) {
        if (sound.damaged[i] || sound.dropped[i]) continue;
        n += 1;
        x += static_cast<double>(sound.counted[i]);
        y += static_cast<double>(sound.level(i));
      }
      if (n < 2) return;
      x /= n;
      y /= n;
      for (std::size_t i = first; i < end; ++i) {
        if (sound.damaged[i] || sound.dropped[i]) continue;
        const double dx = static_cast<double>(sound.counted[i]) - x;
        spread += dx * dx;
        together += dx * (static_cast<double>(sound.level(i)) - y);
      }
      span += static_cast<double>(sound.counted[end - 1] - sound.counted[first]);
    };
    auto next_step = steps.begin();
    for (std::size_t i = 1; i <= sound.count(); ++i) {
      const bool stepped = next_step != steps.end() && next_step->index == i;
      if (stepped) ++next_step;
      if (i == sound.count() || stepped || distance(sound.level(i), sound.level(i - 1)) > sound.slack) {
        run_ends(i);
        first = i;
      }
    }
    constexpr double shortest_span = 2e6;  // microseconds of sound that tell a rate
    if (span < shortest_span || spread <= 0) return;
    plan.sound_drift = std::clamp(together / spread, -largest_drift, largest_drift);
    plan.sound_drift_known = true;
  }
};

}  // namespace

timeline_plan plan_timeline(std::span<const packet_record> packets, std::span<const track_start> leads,
                            std::int64_t file_start) {
  planner p;
  p.pictures = view_of(packets, packet_record::pictures);
  p.sound = view_of(packets, packet_record::sound);
  p.have_pictures = p.pictures.count() > 0;
  p.have_sound = p.sound.count() > 0;
  repair(p.pictures);
  repair(p.sound);
  if (p.have_sound) p.fit_drift();
  p.sound.drift = p.plan.sound_drift;

  std::vector<std::size_t> misread_heard, misread_seen;
  std::vector<misread_head> heads;
  std::vector<boundary> sound_jumps = boundaries_of(p.sound, {}, misread_heard, &heads);
  if (p.have_sound && !sound_jumps.empty()) {
    // Steps the jitter hid split the runs the rate is fitted over too.
    p.fit_drift(sound_jumps);
    p.sound.drift = p.plan.sound_drift;
    measure_steps(p.sound, sound_jumps);
    if (drop_steps_within_jitter(p.sound, sound_jumps)) {
      p.fit_drift(sound_jumps);
      p.sound.drift = p.plan.sound_drift;
      measure_steps(p.sound, sound_jumps);
    }
  }
  move_heads(p.pictures, heads);
  std::vector<boundary> picture_jumps = boundaries_of(p.pictures, misread_heard, misread_seen);
  p.pictures.index_stamps();
  p.sound.index_stamps();
  std::vector<std::size_t> picture_jumps_by_from(picture_jumps.size());
  std::iota(picture_jumps_by_from.begin(), picture_jumps_by_from.end(), std::size_t{0});
  std::stable_sort(picture_jumps_by_from.begin(), picture_jumps_by_from.end(),
                   [&](std::size_t a, std::size_t b) { return picture_jumps[a].from < picture_jumps[b].from; });
  // Each sound jump with the pictures' jump nearest it in both its ends,
  // the nearest pairs first: a small step of the sound never takes the
  // pictures' jump of a larger one that comes after it.
  struct pairing {
    std::int64_t apart;
    std::size_t sound_jump, picture_jump;
  };
  const auto nearer = [&](const pairing& a, const pairing& b) {
    if (a.apart != b.apart) return a.apart < b.apart;
    if (a.sound_jump != b.sound_jump) return a.sound_jump < b.sound_jump;
    return picture_jumps[a.picture_jump].index < picture_jumps[b.picture_jump].index;
  };
  // A damaged file jumps everywhere: each sound jump keeps its nearest few.
  constexpr std::size_t pairings_kept = 4;
  std::vector<pairing> pairings, near;
  if (p.have_pictures) {
    for (std::size_t k = 0; k < sound_jumps.size(); ++k) {
      near.clear();
      p.for_matching_pictures(picture_jumps, picture_jumps_by_from, sound_jumps[k],
                              [&](std::size_t c, std::int64_t apart) { near.push_back({apart, k, c}); });
      const auto kept = near.begin() + static_cast<std::ptrdiff_t>(std::min(near.size(), pairings_kept));
      std::partial_sort(near.begin(), kept, near.end(), nearer);
      pairings.insert(pairings.end(), near.begin(), kept);
    }
  }
  std::sort(pairings.begin(), pairings.end(), nearer);
  std::vector<boundary*> matched(sound_jumps.size(), nullptr);
  for (const pairing& pair : pairings) {
    boundary& candidate = picture_jumps[pair.picture_jump];
    if (matched[pair.sound_jump] != nullptr || candidate.used) continue;
    matched[pair.sound_jump] = &candidate;
    candidate.used = true;
  }
  // Second copies read with shifted stamps first: the steps inside them
  // are none of the sound's.
  std::vector<bool> decided(sound_jumps.size(), false);
  for (std::size_t k = 0; k < sound_jumps.size(); ++k) {
    if (matched[k] != nullptr) decided[k] = p.drop_shifted_copies(sound_jumps[k], matched[k]);
  }
  for (std::size_t k = 0; k + 2 < sound_jumps.size(); ++k) {
    if (decided[k] || decided[k + 1] || decided[k + 2]) continue;
    if (matched[k] == nullptr || matched[k + 1] == nullptr || matched[k + 2] == nullptr) continue;
    const auto holes = p.swap_holes(sound_jumps[k], sound_jumps[k + 1], sound_jumps[k + 2]);
    if (!holes) continue;
    p.join_swapped({&sound_jumps[k], &sound_jumps[k + 1], &sound_jumps[k + 2]}, {matched[k], matched[k + 1], matched[k + 2]},
                   *holes);
    decided[k] = decided[k + 1] = decided[k + 2] = true;
    k += 2;
  }
  for (std::size_t k = 0; k + 3 < sound_jumps.size(); ++k) {
    const std::size_t last = p.reordered_through(sound_jumps, decided, k);
    if (last == k) continue;
    for (std::size_t i = k; i <= last; ++i) {
      p.join_with_pictures_there(sound_jumps[i], matched[i]);
      decided[i] = true;
    }
    k = last;
  }
  for (std::size_t k = 0; k < sound_jumps.size(); ++k) {
    if (!decided[k]) p.decide_sound(sound_jumps[k], matched[k]);
  }
  for (const boundary& b : picture_jumps) {
    if (!b.used) p.decide_pictures(b);
  }
  p.find_appended(packets);
  std::sort(p.plan.sound_restarts.begin(), p.plan.sound_restarts.end());
  p.place_silences();
  p.start_within(p.sound, p.pictures);
  p.start_within(p.pictures, p.sound);
  p.apply_offsets(p.pictures);
  p.apply_offsets(p.sound);

  // The common start, from each track's first times as placed.
  std::array<track_start, 2> starts{};
  for (const int role : {packet_record::pictures, packet_record::sound}) {
    const track_view& t = role == packet_record::sound ? p.sound : p.pictures;
    track_start& start = starts[static_cast<std::size_t>(role)];
    if (static_cast<std::size_t>(role) < leads.size()) start = leads[static_cast<std::size_t>(role)];
    start.stamped.reset();
    for (std::size_t i = 0; i < t.count() && i < 16; ++i) {
      if (!t.dropped[i] && (!start.stamped || t.at[i] < *start.stamped)) start.stamped = t.at[i];
    }
  }
  timeline_plan& plan = p.plan;
  plan.start = common_start(starts, file_start);
  plan.placed.assign(packets.size(), 0);
  std::int64_t sound_end = INT64_MIN, last_picture = INT64_MIN, last_picture_claims = 0;
  for (track_view* t : {&p.pictures, &p.sound}) {
    for (std::size_t i = 0; i < t->count(); ++i) {
      const std::size_t record = t->records[i];
      if (t->dropped[i]) {
        plan.placed[record] = timeline_plan::dropped;
        continue;
      }
      // Moved, and kept: a stamp damaged or misread, not one of a repeat.
      plan.damaged += t->damaged[i] ? 1 : 0;
      const std::int64_t placed = saturating_minus(t->at[i], plan.start);
      plan.placed[record] = placed;
      if (t->sound) {
        sound_end = std::max(sound_end, saturating_plus(placed, t->lasting[i]));
      } else if (placed >= last_picture) {
        last_picture = placed;
        last_picture_claims = t->lasting[i];
      }
    }
  }
  if (p.have_pictures) {
    // The last picture lasts until the sound ends, or as long as the usual
    // step (a stored duration may be damaged: hours).
    const std::int64_t own = last_picture_claims > 0 ? std::min(last_picture_claims, p.pictures.step) : p.pictures.step;
    plan.last_picture_lasts = sound_end > last_picture ? saturating_minus(sound_end, last_picture) : own;
    plan.end = saturating_plus(last_picture, plan.last_picture_lasts);
  } else if (p.have_sound) {
    plan.end = sound_end;
  }
  plan.end = std::max<std::int64_t>(plan.end, 0);
  return plan;
}

}  // namespace quorvel::converter
