#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>

namespace quorvel::converter {

// Damaged streams (times that repeat, or reorder deeper than promised) are
// nudged just after the time before; nothing else moves.
constexpr std::int64_t nudged_after(std::int64_t before, std::int64_t at) { return at > before ? at : before + 1; }

// Each picture's presentation time as it comes from the timeline. The first
// starts at zero with the sound, shown until the next one's time: some
// players ignore a track that starts late and show every picture early
// instead. A missing time follows the step before; pictures that come in
// presentation order (decoded ones) keep their times, only a repeated one is
// nudged forward, so that none is dropped and none is doubled.
class picture_times {
 public:
  explicit picture_times(bool in_presentation_order) : in_order_(in_presentation_order) {}

  std::int64_t next(std::optional<std::int64_t> pts);
  bool started() const { return last_.has_value(); }
  std::int64_t step() const { return step_; }  // from the picture before to the latest

 private:
  bool in_order_;
  std::optional<std::int64_t> last_;
  std::int64_t step_ = 0;
};

// Decode times for H.264 pictures that come with presentation times only
// (Matroska keeps no others; x264's are reworked the same way). With
// pictures held back up to `depth` deep, the i-th decode time is the
// (i - depth)-th smallest presentation time: never after the picture's own,
// always increasing. The first `depth` pictures after a keyframe that
// starts afresh (nothing before it shown after it, nothing after it shown
// before it) go just before that keyframe, so a keyframe's decode time never
// reaches back across a pause: players that seek by decode time start from
// the right one.
class decode_times {
 public:
  // `last_lasts`: how long the last picture shown lasts (0: unknown).
  explicit decode_times(int depth, std::int64_t last_lasts = 0) : depth_(depth), last_lasts_(last_lasts) {}

  struct times {
    std::int64_t pts;
    std::int64_t dts;
  };

  // The next picture in decode order.
  void add(std::int64_t pts, bool key);
  // Whether the oldest picture added can be given its times (`draining`:
  // no more will come).
  bool ready(bool draining) const { return waiting_.size() > static_cast<std::size_t>(depth_) || (draining && !waiting_.empty()); }
  // The oldest picture's times; its presentation time is kept unless the
  // stream breaks its own reordering promise.
  times next();
  // How long a picture given its times is shown: until the next picture
  // shown, which may come later in decode order (none yet: unknown). The
  // MP4 muxer takes the track's end as the latest a picture's time plus
  // its duration, so a decode step here would state a stretch past the
  // content wherever a picture shown late is decoded early. The last
  // picture shown ends where the content ends, when that is known;
  // otherwise it lasts as long as it claims, but no longer than the longest
  // step before it: a stored duration may be damaged (mkvmerge stores the
  // gap to a broken stamp: hours). `all_timed`: every picture has its times.
  // Asked in decode order: what was shown before `picture`'s decode time is
  // forgotten.
  std::optional<std::int64_t> shown_for(const times& picture, std::int64_t claimed, bool all_timed);

 private:
  struct picture {
    std::int64_t pts;
    bool key;
  };
  bool starts_afresh(const picture& keyframe) const;

  int depth_;
  std::int64_t last_lasts_;
  std::deque<picture> waiting_;
  std::multiset<std::int64_t> unused_;  // presentation times not yet given out as decode times
  std::set<std::int64_t> given_;        // presentation times given out, from the oldest decode time asked for
  bool started_ = false;
  int lead_left_ = 0;                   // pictures still to go before the keyframe
  std::int64_t lead_end_ = 0, lead_step_ = 1;
  std::int64_t last_dts_ = 0;
  std::int64_t longest_step_ = 0;       // between decode times given out
};

}  // namespace quorvel::converter
