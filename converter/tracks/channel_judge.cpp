#include "channel_judge.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::converter {
namespace {

constexpr int heard_seconds = 3;
constexpr int look_seconds = 10;
// Opus leaks about -80 dB of difference into identical channels (measured at
// 32 to 128 kb/s); real stereo, even a voice panned to the middle with a
// room around it, differs by far more than -50 dB.
constexpr double same_below = 1e-5;
// Quieter than any microphone's own noise: nothing was recorded.
constexpr float silent = 1e-5f;

}  // namespace

channel_judge::channel_judge(int sample_rate)
    : heard_wanted_(static_cast<std::int64_t>(heard_seconds) * sample_rate),
      looked_at_most_(static_cast<std::int64_t>(look_seconds) * sample_rate) {}

void channel_judge::add(const float* left, const float* right, int samples) {
  for (int i = 0; i < samples; ++i) {
    const float l = left[i], r = right[i];
    if (std::max(std::abs(l), std::abs(r)) < silent) continue;
    const double mid = 0.5 * (static_cast<double>(l) + r), side = 0.5 * (static_cast<double>(l) - r);
    mid_energy_ += mid * mid;
    side_energy_ += side * side;
    ++heard_;
  }
  looked_at_ += samples;
}

bool channel_judge::settled() const { return heard_ >= heard_wanted_ || looked_at_ >= looked_at_most_; }

bool channel_judge::same() const { return heard_ > 0 && side_energy_ <= same_below * mid_energy_; }

}  // namespace quorvel::converter
