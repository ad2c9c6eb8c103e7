#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace quorvel::converter {

// The one clock every track of a conversion follows, in microseconds from
// the file's common start. Packets' times are added in file order and given
// their places in that order. Where a track's clock breaks (goes back by more
// than a reordering could explain, or runs far ahead together with the
// other tracks), the file is taken to go on right after what came before,
// and every track that breaks the same way later shifts by that same amount,
// so the tracks stay in step.
//
// A long stretch without a new picture (a still screen, where a recorder
// writes nothing) is no break: the picture is held, as long as a lesson can
// last. Sound that stops for as long is a break (hours of silence to encode
// would be no lesson), unless it comes back with the pictures. A time far ahead is judged by what follows it: the same track going
// on from it confirms it (a break of that track's clock alone where the
// others go on meanwhile), the file ending keeps it, another track jumping
// with it is a break, and the same track going back to where the file was
// shows it damaged (it is placed where that track was).
class timeline {
 public:
  static constexpr std::int64_t back_limit = 1'000'000;       // B-frames reorder far less
  static constexpr std::int64_t ahead_limit = 60'000'000;     // a pause this long is judged by what follows
  static constexpr std::int64_t lesson_limit = 21'600'000'000;  // no lesson is this long: a broken clock
  static constexpr int confirming = 3;                        // packets of the same track going on
  static constexpr std::size_t longest_wait = 256;            // packets judged one far time at most

  // `pictures`: the track whose packets are pictures, which may stand
  // still (-1 for none).
  timeline(std::int64_t start, int tracks, int pictures = -1);

  // The next stamped packet in file order: stamped `at` (with `duration`, 0
  // when unknown) on `track`'s own clock, in microseconds.
  void add(int track, std::int64_t at, std::int64_t duration);
  // Whether the oldest packet added can be placed (`draining`: no more will
  // come).
  bool ready(bool draining);
  // Where the oldest packet added stands.
  std::int64_t next();

  int breaks() const { return static_cast<int>(offsets_.size()) - 1; }
  int damaged() const { return damaged_; }

 private:
  struct stamp {
    int track;
    std::int64_t at, duration;
  };
  struct track_clock {
    bool seen = false;
    std::size_t era = 0;                // index into offsets_
    std::int64_t latest = 0;            // the latest placed time in this era
    std::int64_t end = 0;               // the latest placed end
  };
  enum class verdict { wait, keep, back, broken, damaged };
  verdict judge(bool draining) const;
  verdict judge_back(bool draining) const;
  bool going_on(const track_clock& clock) const;
  bool broke_as_others(std::int64_t at, const track_clock& clock) const;
  std::int64_t on_own_clock(const stamp& s) const;
  void join(track_clock& clock, std::int64_t at);

  std::vector<std::int64_t> offsets_;  // what each era subtracts
  std::int64_t newest_start_ = 0;      // where the newest era goes on from
  std::vector<track_clock> tracks_;
  int pictures_;
  std::deque<stamp> waiting_;
  verdict decided_ = verdict::wait;    // on the oldest waiting
  std::int64_t end_ = 0;               // the latest placed end of any track
  int damaged_ = 0;
};

}  // namespace quorvel::converter
