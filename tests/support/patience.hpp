#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace quorvel::testing {

// How many times slower than natively the programs under test run here:
// QUORVEL_TEST_SLOWDOWN from the environment when set, else what the build
// chose for its platform (emulated 32-bit Windows is 5 to 20 times slower).
inline double slowdown() {
  if (const char* value = std::getenv("QUORVEL_TEST_SLOWDOWN")) {
    char* end = nullptr;
    const double factor = std::strtod(value, &end);
    if (end != value && *end == '\0' && factor >= 1) return factor;
  }
  return QUORVEL_TEST_SLOWDOWN;
}

// A bound that holds natively on a busy machine, scaled for this platform.
inline std::chrono::milliseconds patience(std::chrono::milliseconds native_bound) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(native_bound.count() * slowdown()));
}

// Polls `happened` until it holds or patience(native_bound) has passed; a
// failure names what was awaited and for how long.
template <typename condition>
::testing::AssertionResult eventually(const std::string& what, std::chrono::milliseconds native_bound,
                                      condition happened) {
  const auto bound = patience(native_bound);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (happened()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ::testing::AssertionFailure() << "waited " << bound.count() / 1000.0 << " s (" << native_bound.count() / 1000.0
                                       << " s times slowdown " << slowdown() << ") for " << what;
}

}  // namespace quorvel::testing
