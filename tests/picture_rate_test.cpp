// The picture rate read from packet times, on generated files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ffmpeg_support.hpp"
#include "packet_survey.hpp"
#include "picture_rate.hpp"

namespace quorvel::converter {
namespace {

const std::filesystem::path media = QUORVEL_TEST_MEDIA;

double rate_of(const char* file) {
  AVFormatContext* raw = nullptr;
  const std::string path = (media / file).string();
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  const input_format input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return -1;
  const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return -1;
  return opening_picture_rate(survey_packets(*input, video, -1));
}

TEST(opening_picture_rate, counts_pictures_between_the_earliest_and_latest_time) {
  const struct {
    const char* file;
    double rate;
  } cases[] = {
      {"vp8_opus.webm", 30},            // a camera's steady rate
      {"h264_bframes.mkv", 25},         // shown out of stored order
      // A burst of ten pictures, then one every 3 s up to 39 s.
      {"sparse_pictures.webm", 22.0 / 39},
  };
  for (const auto& row : cases) EXPECT_NEAR(rate_of(row.file), row.rate, row.rate * 0.01) << row.file;
}

}  // namespace
}  // namespace quorvel::converter
