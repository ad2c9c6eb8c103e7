#include "thread_budget.hpp"

#include <algorithm>

#include "process_environment.hpp"

namespace quorvel::converter {

thread_counts plan_threads(int requested, unsigned cores, bool narrow_address_space) {
  int budget = requested > 0 ? requested : static_cast<int>(std::max(1u, cores));
  if (narrow_address_space) budget = std::min(budget, narrow_address_space_thread_cap);
  if (budget == 1) return {1, 1, 0, false};
  // On a wide build with no number asked for, the codecs count the cores.
  const int codecs = requested == 0 && !narrow_address_space ? 0 : budget;
  // A number asked for is a share of a machine that runs other conversions:
  // the sound's encoders take half of it, as x264 works beside them.
  const int sound = requested > 0 ? std::max(1, budget / 2) : budget;
  return {codecs, codecs, std::min(sound, most_sound_encoders), true};
}

thread_counts plan_threads(const conversion_settings& settings) {
  return plan_threads(settings.threads, usable_cores(), sizeof(void*) < 8);
}

}  // namespace quorvel::converter
