#include "picture_rate.hpp"

#include <algorithm>
#include <cstdint>

#include "saturating.hpp"

namespace quorvel::converter {

double opening_picture_rate(std::span<const packet_record> packets) {
  constexpr std::int64_t span_looked_at = 60'000'000;  // microseconds
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  int pictures = 0;
  // Pictures may come out of order (B-frames): the span is from the earliest
  // time to the latest, and the scan ends once the earliest is a minute back.
  for (const packet_record& packet : packets) {
    if (packet.track != packet_record::pictures || !packet.stamped) continue;
    if (pictures > 0 && saturating_minus(packet.at, first) > span_looked_at) break;
    first = std::min(first, packet.at);
    last = std::max(last, packet.at);
    ++pictures;
  }
  if (pictures < 2 || last <= first) return 0;
  // n pictures cover n - 1 steps between them.
  return (pictures - 1) / (static_cast<double>(saturating_minus(last, first)) / 1e6);
}

}  // namespace quorvel::converter
