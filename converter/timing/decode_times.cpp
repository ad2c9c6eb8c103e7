#include "decode_times.hpp"

#include "saturating.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace quorvel::converter {

std::int64_t picture_times::next(std::optional<std::int64_t> pts) {
  std::int64_t at;
  if (!last_) {
    at = pts && *pts < 0 ? *pts : 0;
  } else if (!pts) {
    // In decode order the step before says nothing of the next.
    at = saturating_plus(*last_, in_order_ ? std::max<std::int64_t>(1, step_) : 1);
  } else {
    at = in_order_ ? nudged_after(*last_, *pts) : *pts;
  }
  if (last_) step_ = saturating_minus(at, *last_);
  last_ = at;
  return at;
}

void decode_times::add(std::int64_t pts, bool key) {
  waiting_.push_back({pts, key});
  unused_.insert(pts);
}

bool decode_times::starts_afresh(const picture& keyframe) const {
  // Those not yet used as decode times are the ones waiting and `depth_`
  // from before the keyframe.
  std::multiset<std::int64_t> before = unused_;
  for (const picture& later : waiting_) before.erase(before.find(later.pts));
  return std::all_of(waiting_.begin(), waiting_.end(), [&](const picture& p) { return p.pts >= keyframe.pts; }) &&
         (before.empty() || *before.rbegin() < keyframe.pts);
}

decode_times::times decode_times::next() {
  const picture front = waiting_.front();
  if (depth_ > 0 && lead_left_ == 0 && (!started_ || (front.key && starts_afresh(front)))) {
    // The first picture's lead goes at its own pace: how long it is shown.
    // Players that take a picture's duration from the decode times then show
    // it for as long as it lasts (held from zero, say). A later keyframe's
    // goes at the pace of the pictures around it, within the pause before
    // it: one shown long (a lone slide between two still screens) would
    // reach back across the pause at its own.
    std::int64_t step = INT64_MAX / 32;
    if (!started_) {
      for (const picture& p : waiting_) {
        if (p.pts > front.pts) step = std::min(step, saturating_minus(p.pts, front.pts));
      }
    } else {
      std::vector<std::int64_t> shown;
      for (const picture& p : waiting_) shown.push_back(p.pts);
      std::sort(shown.begin(), shown.end());
      for (std::size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] > shown[i - 1]) step = std::min(step, saturating_minus(shown[i], shown[i - 1]));
      }
      step = std::min(step, std::max<std::int64_t>(1, saturating_minus(front.pts, last_dts_) / (depth_ + 1)));
    }
    if (step == INT64_MAX / 32) step = 1;
    const std::int64_t first = saturating_minus(front.pts, step * depth_);
    if (!started_ || first > last_dts_) {
      // What was left from before the keyframe is never needed.
      std::multiset<std::int64_t> kept;
      for (const picture& p : waiting_) kept.insert(p.pts);
      unused_ = std::move(kept);
      lead_left_ = depth_;
      lead_end_ = front.pts;
      lead_step_ = step;
    }
  }
  waiting_.pop_front();

  std::int64_t dts;
  if (lead_left_ > 0) {
    dts = saturating_minus(lead_end_, lead_step_ * lead_left_);
    --lead_left_;
  } else {
    dts = *unused_.begin();
    unused_.erase(unused_.begin());
  }
  if (started_) {
    dts = nudged_after(last_dts_, dts);
    longest_step_ = std::max(longest_step_, saturating_minus(dts, last_dts_));
  }
  const std::int64_t pts = std::max(front.pts, dts);
  started_ = true;
  last_dts_ = dts;
  given_.insert(pts);
  return {pts, dts};
}

std::optional<std::int64_t> decode_times::shown_for(const times& picture, std::int64_t claimed, bool all_timed) {
  // A later picture in decode order is shown after its own decode time.
  given_.erase(given_.begin(), given_.lower_bound(picture.dts));
  if (const auto next = given_.upper_bound(picture.pts); next != given_.end()) {
    // Every picture still to come is shown after the latest decode time
    // given out (never before its own), so none can come between.
    if (all_timed || *next <= saturating_plus(last_dts_, 1)) return saturating_minus(*next, picture.pts);
    return std::nullopt;
  }
  if (!all_timed) return std::nullopt;
  if (last_lasts_ > 0) return last_lasts_;
  const std::int64_t own = std::max<std::int64_t>(claimed, 0);
  return longest_step_ > 0 ? std::min(own, longest_step_) : own;
}

}  // namespace quorvel::converter
