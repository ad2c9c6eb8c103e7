#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::converter {

// A converted track's first time, as its file states it.
struct track_start {
  std::optional<std::int64_t> stamped;  // microseconds on the file's clock; none when unknown
  // Sound: the samples its decoder drops before the first one heard (Opus's
  // pre-skip, AAC's priming), at `sample_rate`.
  int dropped_samples = 0;
  int sample_rate = 0;
};

// Where the file's one clock starts, in microseconds on the file's own
// clock: the earliest first picture or sound of the tracks converted, so
// that both tracks start at the MP4's zero; `file_start` when no track's is
// known.
std::int64_t common_start(std::span<const track_start> tracks, std::int64_t file_start);

}  // namespace quorvel::converter
