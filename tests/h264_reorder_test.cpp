// How deep an H.264 stream reorders, from its sequence parameter set.
// The parameter sets are x264's, as FFmpeg's command line writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "h264_reorder.hpp"

namespace quorvel::converter {
namespace {

std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::optional<int> depth(const std::vector<std::uint8_t>& data) { return h264_reorder_depth(data.data(), data.size()); }

// High profile, B-pyramid, 160x120 at level 1.1: declares 2.
const std::string high_160 = "6764000bacd942847e5c0440000003004000000c83c50a658000";
// The same without its usability information: level 1.1 allows 11 at this size.
const std::string high_160_undeclared = "6764000bacd942847e54";
// 1280x720 at level 3.1 without usability information: 5.
const std::string high_720_undeclared = "6764001facd9405005b9";
// Constrained Baseline: no B-pictures.
const std::string baseline = "6742c00bda0a11f97011000003000100000300320f142aa000";

TEST(h264_reorder, comes_from_the_parameter_set_or_else_from_the_level) {
  struct example {
    const char* what;
    std::string data;
    std::optional<int> expected;
  };
  const std::vector<example> examples = {
      {"declared, Annex B", "00000001" + high_160 + "0000000168ebe3cb22c0", 2},
      {"declared, three-byte start code", "000001" + high_160, 2},
      {"undeclared, small picture", "00000001" + high_160_undeclared, 11},
      {"undeclared, 720p", "00000001" + high_720_undeclared, 5},
      {"Baseline", "00000001" + baseline, 0},
      // avcC: version 1, profile, compatibility, level, 4-byte lengths, one SPS.
      {"codec private data", "0164000bffe1001a" + high_160 + "01000468ebe3cb", 2},
      {"a picture without parameter sets", "0000000165888400", std::nullopt},
      {"a parameter set cut short", "000000016764000bac", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& e : examples) EXPECT_EQ(depth(bytes(e.data)), e.expected) << e.what;
}

}  // namespace
}  // namespace quorvel::converter
