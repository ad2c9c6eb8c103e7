#include "opening_median.hpp"

#include <algorithm>

namespace quorvel::converter {

opening_median::opening_median(double deciding, std::size_t most) : deciding_(deciding), most_(most) {
  shares_.reserve(most);
}

void opening_median::add(double share) {
  shares_.push_back(share);
  if (share < deciding_) ++below_;
}

// The median of `most` is below `deciding` once more than half of them are,
// and not once half of them are not: neither changes with more shares.
bool opening_median::settled() const {
  return shares_.size() >= most_ || below_ > most_ / 2 || shares_.size() - below_ >= most_ / 2;
}

double opening_median::median() const {
  std::vector<double> sorted = shares_;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
  std::nth_element(sorted.begin(), middle, sorted.end());
  return *middle;
}

}  // namespace quorvel::converter
