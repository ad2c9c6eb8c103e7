/*
 * Decides how many threads the decoder and encoder get, capping both in 32-bit builds.
 */
#include "thread_budget.hpp"

#include <algorithm>
#include <thread>

namespace quorvel::converter {

thread_counts plan_threads(int requested, unsigned cores, bool narrow_address_space) {
  if (!narrow_address_space) return {requested, requested};
  // hardware_concurrency may report 0, hence the minimum of 1. With 0 requested on 16 cores, 16 is
  // capped to 4.
  const int wanted = requested > 0 ? requested : static_cast<int>(std::max(1u, cores));
  const int capped = std::min(wanted, narrow_address_space_thread_cap);
  return {capped, capped};
}

thread_counts plan_threads(const conversion_settings& settings) {
  return plan_threads(settings.threads, std::thread::hardware_concurrency(), sizeof(void*) < 8);
}

}  // namespace quorvel::converter
