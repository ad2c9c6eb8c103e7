#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

struct stream_facts {
  std::string codec;
  std::string profile;
  std::string pixel_format;
  std::string color_range;
  int width = 0;
  int height = 0;
  int level = 0;
  std::vector<std::int64_t> frame_times_ms;  // every decoded picture or audio frame, from the first
  double end_seconds = 0;                    // last frame's time plus its duration
  // Times below are on the file's own clock, shared by its tracks.
  std::vector<double> frame_seconds;  // every decoded picture or audio frame
  double display_aspect = 0;          // video: width / height as shown
  std::vector<double> flash_seconds;  // video: pictures that are nearly all white
  std::vector<double> onset_seconds;  // audio: sounds after at least 0.3 s of quiet
  double peak = 0;                    // audio: the largest sample, 1 = full scale
  // audio: runs of digital silence of 5 ms or more between the first sound
  // and the last, as {start, seconds}
  std::vector<std::pair<double, double>> silences;
  int packet_gaps = 0;  // packets that do not start where the one before ended
  std::vector<double> packet_seconds;  // every packet's stamp, in order of time
  double keyframe_decode_lead = 0;     // video: the most a keyframe after the first is decoded before it is shown
  std::vector<double> keyframe_seconds;  // video: every keyframe's stamp, in file order
  int channels = 0;                      // audio
  std::int64_t bit_rate = 0;             // as the container gives it
};

struct media_facts {
  std::optional<stream_facts> video;
  std::optional<stream_facts> audio;
  double seconds = 0;  // how long the container says the file plays
};

// Opens the file with libavformat and decodes its first video and audio
// tracks completely.
media_facts probe_media(const std::filesystem::path& file);

// True when an MP4's index (moov) comes before its media data (mdat).
bool index_before_media(const std::filesystem::path& mp4);

}  // namespace quorvel::testing
