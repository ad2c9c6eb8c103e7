// The opening look ends as soon as its answer is settled: the median of the
// shares looked at so far lies on the side of the bound that the median of
// all of them would, whatever the order they come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "opening_median.hpp"
#include "x264_choice.hpp"

namespace quorvel::converter {
namespace {

constexpr std::size_t most = 60;

double median_of(std::vector<double> shares) {
  const auto middle = shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2);
  std::nth_element(shares.begin(), middle, shares.end());
  return *middle;
}

// How many shares the look takes before it is settled, and its answer.
struct look {
  std::size_t taken;
  double answer;
};

look look_at(const std::vector<double>& shares) {
  opening_median median(mostly_still_below, most);
  for (const double share : shares) {
    if (median.settled()) break;
    median.add(share);
  }
  return {median.count(), median.median()};
}

TEST(opening_median, a_camera_or_a_still_page_is_told_from_half_the_pictures) {
  EXPECT_EQ(look_at(std::vector<double>(most, 0.9)).taken, most / 2);
  EXPECT_EQ(look_at(std::vector<double>(most, 0.02)).taken, most / 2 + 1);
}

TEST(opening_median, a_settled_answer_is_on_the_side_all_the_pictures_give) {
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int round = 0; round < 20000; ++round) {
    // A share of still pictures near a half puts the median near the bound,
    // and some shares lie right on it.
    const double still_part = std::uniform_real_distribution<double>(0, 1)(random);
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, most)(random);
    std::vector<double> shares(count);
    for (auto& share : shares) {
      const double kind = std::uniform_real_distribution<double>(0, 1)(random);
      share = kind < 0.05 ? mostly_still_below
              : kind < still_part ? std::uniform_real_distribution<double>(0, mostly_still_below)(random)
                                  : std::uniform_real_distribution<double>(mostly_still_below, 1)(random);
    }
    const look seen = look_at(shares);
    const bool still = median_of(shares) < mostly_still_below;
    ASSERT_EQ(seen.answer < mostly_still_below, still)
        << "seed " << seed << ", round " << round << ": " << count << " shares, " << seen.taken << " looked at";
  }
}

}  // namespace
}  // namespace quorvel::converter
