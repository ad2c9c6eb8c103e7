#include "first_sound_stamp.hpp"

#include <algorithm>
#include <cstdint>

#include "saturating.hpp"

namespace quorvel::converter {
namespace {

// Sound packets after the first whose stamps must be their samples apart:
// a recorder's stamps that jitter tell nothing, and are left to the plan.
constexpr int witnesses = 9;
// Stamps rounded to the container's clock (Matroska's 1 ms) are apart by
// their samples to within a tick.
constexpr std::int64_t tick = 1000;

bool counted(const packet_record& record) {
  return record.track == packet_record::sound && record.stamped && record.samples > 0 && record.sample_rate > 0;
}

std::int64_t microseconds_of(std::int64_t samples, int rate) { return samples * 1'000'000 / rate; }

bool within_a_tick(std::int64_t apart, std::int64_t lasting) {
  return apart >= lasting - tick && apart <= lasting + tick;
}

}  // namespace

void stamp_first_sound_as_decoded(std::span<packet_record> packets, const track_start& sound_lead) {
  if (sound_lead.dropped_samples <= 0 || sound_lead.sample_rate <= 0) return;
  const std::int64_t dropped = microseconds_of(sound_lead.dropped_samples, sound_lead.sample_rate);
  // Less than two ticks dropped: the two readings cannot be told apart.
  if (dropped <= 2 * tick) return;
  auto next_sound = [&packets](auto from) {
    return std::find_if(from, packets.end(), [](const packet_record& r) { return r.track == packet_record::sound; });
  };
  const auto first = next_sound(packets.begin());
  if (first == packets.end() || !counted(*first)) return;

  // Each packet after it its samples after the one before.
  auto before = next_sound(first + 1);
  if (before == packets.end() || !counted(*before) || before->sample_rate != first->sample_rate) return;
  for (int i = 0; i < witnesses; ++i) {
    const auto after = next_sound(before + 1);
    if (after == packets.end() || !counted(*after) || after->sample_rate != before->sample_rate) return;
    const std::int64_t apart = saturating_minus(after->at, before->at);
    if (!within_a_tick(apart, microseconds_of(before->samples, before->sample_rate))) return;
    before = after;
  }

  // The one after the first as far on as the first's samples heard, not
  // all it decodes to: stamped at its first sample heard.
  const auto second = next_sound(first + 1);
  const std::int64_t apart = saturating_minus(second->at, first->at);
  const std::int64_t decoded = microseconds_of(first->samples, first->sample_rate);
  if (within_a_tick(apart, decoded - dropped)) first->at = saturating_minus(first->at, dropped);
}

}  // namespace quorvel::converter
