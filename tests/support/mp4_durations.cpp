/*
 * Loads a whole MP4 into memory and walks its nested boxes to gather the lengths its index states,
 * without looking at any sample. The entry point finds moov, takes the movie's time scale from
 * mvhd, then hands each trak box to a helper that converts that track's figures to seconds. The
 * movie scale has to come first, because track headers and edit lists count in it, while mdhd and
 * the composition offsets use the track's own scale. A missing moov, mvhd or mdia throws, as does
 * a malformed box met on the way; other absent boxes leave the defaults standing.
 */
#include "mp4_durations.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel::testing {
namespace {

// Both are offsets from the file's start, so a box found inside another can be searched in turn
// without adjustment. `body` is the first byte after the header, `end` one past the last.
struct box {
  std::size_t body, end;
};

class box_reader {
 public:
  explicit box_reader(std::string bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t number(std::size_t at, int width) const {
    if (at + width > bytes_.size()) throw std::runtime_error("an MP4 box runs past the file's end");
    std::uint64_t value = 0;
    // Big-endian: bytes 00 00 03 E8 give 1000. The cast keeps a byte of 0x80 or more from being
    // sign-extended over the higher bits.
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return value;
  }
  // Full boxes of version 1 hold 64-bit times, of version 0 32-bit ones.
  bool wide(const box& full) const { return number(full.body, 1) == 1; }
  std::uint64_t time(std::size_t at, bool wide) const { return number(at, wide ? 8 : 4); }

  // The first box of `type` in [from, to).
  std::optional<box> find(std::size_t from, std::size_t to, const std::string& type) const {
    while (from + 8 <= to) {
      std::uint64_t size = number(from, 4);
      std::size_t body = from + 8;
      // A size of 1 means the real one follows the type as 64 bits, making the header 16 bytes; 0
      // means the box runs to the end of the range.
      if (size == 1) {
        size = number(from + 8, 8);
        body += 8;
      } else if (size == 0) {
        size = to - from;
      }
      // Checked while still 64 bits wide. A size covers its own header, so a smaller one is
      // refused, which also guarantees that the walk moves forward.
      if (size < body - from || size > to - from) throw std::runtime_error("a damaged MP4 box");
      const auto end = from + static_cast<std::size_t>(size);  // within `to`: fits a size_t
      if (bytes_.compare(from + 4, 4, type) == 0) return box{body, end};
      from = end;
    }
    return std::nullopt;
  }
  std::optional<box> find(const box& in, const std::string& type) const { return find(in.body, in.end, type); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

std::string whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The track's lengths; its media's own time scale read along the way.
track_durations read_track(const box_reader& read, const box& trak, double movie_scale) {
  track_durations track;
  if (const auto tkhd = read.find(trak, "tkhd")) {
    const bool wide = read.wide(*tkhd);
    track.header = static_cast<double>(read.time(tkhd->body + (wide ? 28 : 20), wide)) / movie_scale;
  }
  // In the media's time scale: where the edit list starts in the media, and
  // the first sample's presentation time (its composition offset, as the
  // first decode time is zero).
  std::int64_t edit_start = 0, first_shown = 0;
  if (const auto edts = read.find(trak, "edts")) {
    if (const auto elst = read.find(*edts, "elst")) {
      const bool wide = read.wide(*elst);
      const std::uint64_t entries = read.number(elst->body + 4, 4);
      std::uint64_t total = 0;
      bool started = false;
      for (std::uint64_t i = 0; i < entries; ++i) {
        const std::size_t entry = elst->body + 8 + i * (wide ? 20 : 12);
        // Empty edits count towards the total too. With a movie scale of 1000, entries {500, -1}
        // and {2000, 1024} end at 2.5 s and set edit_start to 1024.
        total += read.time(entry, wide);
        const std::uint64_t raw = read.time(entry + (wide ? 8 : 4), wide);
        const std::int64_t media_time =
            wide ? static_cast<std::int64_t>(raw) : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        if (media_time >= 0 && !started) edit_start = media_time;  // -1: an empty edit
        started = started || media_time >= 0;
      }
      track.edits_end = static_cast<double>(total) / movie_scale;
    }
  }
  const auto mdia = read.find(trak, "mdia");
  if (!mdia) throw std::runtime_error("an MP4 track without media");
  double media_scale = 1;
  if (const auto mdhd = read.find(*mdia, "mdhd")) {
    const bool wide = read.wide(*mdhd);
    const std::size_t scale_at = mdhd->body + (wide ? 20 : 12);
    media_scale = static_cast<double>(read.number(scale_at, 4));
    track.media = static_cast<double>(read.time(scale_at + 4, wide)) / media_scale;
  }
  if (const auto minf = read.find(*mdia, "minf")) {
    if (const auto stbl = read.find(*minf, "stbl")) {
      const auto ctts = read.find(*stbl, "ctts");
      if (ctts && read.number(ctts->body + 4, 4) > 0) {
        // The first entry's offset, after the version, the entry count and that entry's sample
        // count; read as signed, since offsets can be negative.
        first_shown = static_cast<std::int32_t>(static_cast<std::uint32_t>(read.number(ctts->body + 12, 4)));
      }
    }
  }
  // For example, an edit starting at 1024 with no composition offset at scale 48000 skips about
  // 0.021 s; with a first offset of 1024 as well, nothing is skipped.
  track.media_skipped = static_cast<double>(edit_start - first_shown) / media_scale;
  return track;
}

}  // namespace

mp4_durations read_mp4_durations(const std::filesystem::path& mp4) {
  const box_reader read(whole_file(mp4));
  const auto moov = read.find(0, read.size(), "moov");
  if (!moov) throw std::runtime_error("no MP4 index in " + mp4.string());
  const auto mvhd = read.find(*moov, "mvhd");
  if (!mvhd) throw std::runtime_error("no movie header in " + mp4.string());
  const bool wide = read.wide(*mvhd);
  const std::size_t scale_at = mvhd->body + (wide ? 20 : 12);
  const double movie_scale = static_cast<double>(read.number(scale_at, 4));
  mp4_durations found;
  found.movie = static_cast<double>(read.time(scale_at + 4, wide)) / movie_scale;
  std::size_t at = moov->body;
  while (const auto trak = read.find(at, moov->end, "trak")) {
    found.tracks.push_back(read_track(read, *trak, movie_scale));
    // Resuming after this track makes the next search return the following one, which keeps file
    // order.
    at = trak->end;
  }
  return found;
}

}  // namespace quorvel::testing
