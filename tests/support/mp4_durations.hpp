#pragma once

#include <filesystem>
#include <vector>

namespace quorvel::testing {

// The lengths an MP4's index states, in seconds, as players read them
// before they look at any sample.
struct track_durations {
  double header = 0;    // tkhd
  // mdhd, from the first sample's presentation time, as FFmpeg's muxer
  // reckons it.
  double media = 0;
  // Of that, what comes before the edit list's start (AAC's priming).
  double media_skipped = 0;
  double edits_end = -1;  // where the edit list ends (empty edits included); -1: no edit list
};

struct mp4_durations {
  double movie = 0;  // mvhd
  std::vector<track_durations> tracks;  // in file order
};

// Reads the index (moov) of an MP4 file; throws when it has none.
mp4_durations read_mp4_durations(const std::filesystem::path& mp4);

}  // namespace quorvel::testing
