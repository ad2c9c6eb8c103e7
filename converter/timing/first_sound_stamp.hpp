#pragma once

#include <span>

#include "common_start.hpp"
#include "timeline_plan.hpp"

namespace quorvel::converter {

// Every sound stamp names the packet's first decoded sample, also where the
// decoder drops samples before the first one heard (Opus's pre-skip): that
// packet is stamped before the sound is due. Some writers stamp it at its
// first sample heard instead (GStreamer, when the sound starts after the
// pictures): the next packet is only its samples heard after it, and those
// after stand exactly their samples apart. Only there does its stamp move
// back by the dropped samples; stamps that jitter tell nothing.
void stamp_first_sound_as_decoded(std::span<packet_record> packets, const track_start& sound_lead);

}  // namespace quorvel::converter
