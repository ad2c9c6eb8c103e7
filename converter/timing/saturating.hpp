#pragma once

#include <cstdint>

namespace quorvel::converter {

// Damaged files carry any time at all; sums of times saturate instead of
// wrapping.
inline std::int64_t saturating_minus(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return b < 0 ? INT64_MAX : INT64_MIN;
}

inline std::int64_t saturating_plus(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (!__builtin_add_overflow(a, b, &result)) return result;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace quorvel::converter
