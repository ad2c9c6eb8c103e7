#pragma once

#include <cstddef>
#include <vector>

namespace quorvel::converter {

// The median of up to `most` shares, added one by one, and whether it has
// settled on one side of `deciding`: once it has, the median of those so
// far lies on the side the median of all `most` would.
class opening_median {
 public:
  opening_median(double deciding, std::size_t most);
  void add(double share);
  bool settled() const;
  bool empty() const { return shares_.empty(); }
  std::size_t count() const { return shares_.size(); }
  double median() const;  // of those so far; at least one

 private:
  double deciding_;
  std::size_t most_;
  std::vector<double> shares_;
  std::size_t below_ = 0;
};

}  // namespace quorvel::converter
