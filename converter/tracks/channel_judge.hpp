#pragma once

#include <cstdint>

namespace quorvel::converter {

// Tells two identical channels (a mono microphone that a browser records as
// stereo) from real stereo, over the first seconds of sound. Digital silence
// says nothing either way and is not counted as heard.
class channel_judge {
 public:
  explicit channel_judge(int sample_rate);

  void add(const float* left, const float* right, int samples);
  // Enough sound heard, or looked at long enough, to decide.
  bool settled() const;
  // The channels differ by no more than a codec leaks on identical ones.
  // False when nothing was heard: then the input's own layout stands.
  bool same() const;

 private:
  std::int64_t heard_wanted_, looked_at_most_;
  std::int64_t heard_ = 0, looked_at_ = 0;
  double mid_energy_ = 0, side_energy_ = 0;
};

}  // namespace quorvel::converter
