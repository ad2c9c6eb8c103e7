#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common_start.hpp"

namespace quorvel::converter {

// One packet as the first look at the file sees it: 32 bytes, about 5 MB
// for an hour of a lesson.
struct packet_record {
  std::int64_t at = 0;        // microseconds on the track's own clock
  std::int64_t duration = 0;  // microseconds as the container states it (to its clock), 0 when unknown
  std::int32_t size = 0;      // bytes
  // Sound: the samples the packet decodes to, at `sample_rate` (0 when
  // unknown). A container's durations are rounded to its clock (23 ms for
  // AAC's 23.2 at 44.1 kHz), which summed would read as a device 1 % slow.
  std::int32_t samples = 0;
  std::int32_t sample_rate = 0;
  std::int8_t track = 0;      // packet_record::pictures or packet_record::sound
  bool stamped = false;       // whether `at` holds a time
  bool key = false;
  // Sound: samples at its end are not played (Opus's end padding): where more
  // sound follows, one recording ended here and another starts (appended).
  bool trimmed = false;
  static constexpr int pictures = 0, sound = 1;
};
static_assert(sizeof(packet_record) <= 32, "an hour of packets stays a few MB");

// Where every packet of the file goes on the one clock all tracks follow,
// decided from the whole file at once, so that the order the tracks are
// interleaved in never decides:
// - a stamp its neighbours on its own track contradict is damaged, however
//   far off, and goes where they say;
// - a jump the pictures and the sound make at the same place is the
//   recorder's clock: joined where the sound goes on from (a forward jump
//   up to a minute is kept, a picture held and silence, unless the file
//   fills that gap elsewhere: pieces swapped);
// - packets after a jump that repeat those before it (same stamps, sizes
//   that vary alike) were sent twice and are left out; the few packets
//   misread where two pieces of an upload meet (the sound jumps there
//   too) go before the piece they start;
// - pictures that stop and go on are a still screen, held;
// - sound forward alone is a hole (silence), unless it lands beyond the
//   file's span; sound back alone was sent again (the repeat cut) when its
//   later stamps meet the pictures' again, or its clock stepped (joined,
//   nothing cut) when they stay behind.
struct timeline_plan {
  // A packet left out: sent twice.
  static constexpr std::int64_t dropped = INT64_MIN;
  // Per record, microseconds from the common start; unstamped records
  // have none (0).
  std::vector<std::int64_t> placed;
  std::int64_t start = 0;  // the common start, on the file's own clock
  std::int64_t end = 0;    // where the content ends, from the common start
  // How long the last picture lasts: until the content ends.
  std::int64_t last_picture_lasts = 0;
  // The sound device's drift over the whole file: stamped seconds per
  // second of samples, less one (0 when unknown).
  double sound_drift = 0;
  bool sound_drift_known = false;
  // Sound records (in file order, ascending) where another recording
  // starts: the packet after one whose end is not played (two recordings
  // appended). Its decoder starts afresh there.
  std::vector<std::size_t> sound_restarts;
  // Where the plan leaves a hole in the sound: silence before the record
  // (ascending), as long as the sound's level steps there. Nothing else
  // puts silence in (or cuts sound) but the sound's first start and where
  // another recording starts.
  struct silence {
    std::size_t record;
    std::int64_t lasting;  // microseconds
  };
  std::vector<silence> sound_silences;
  int joins = 0;    // parts joined end to end
  int damaged = 0;  // stamps moved to where their neighbours say
  int repeats = 0;  // packets left out as sent twice
};

timeline_plan plan_timeline(std::span<const packet_record> packets, std::span<const track_start> leads,
                            std::int64_t file_start);

}  // namespace quorvel::converter
