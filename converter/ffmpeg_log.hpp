#pragma once

#include <string>

namespace quorvel::converter {

// FFmpeg's own messages never reach the user: failures are reported as one
// line of ours. The first warning that the input's demuxer gives (a file
// that ends early, damaged data) is kept to tell the user about it.
void silence_ffmpeg_log();

class demuxer_warning_watch {
 public:
  explicit demuxer_warning_watch(const void* demuxer);
  ~demuxer_warning_watch();
  demuxer_warning_watch(const demuxer_warning_watch&) = delete;
  demuxer_warning_watch& operator=(const demuxer_warning_watch&) = delete;

  std::string first_warning() const;
};

}  // namespace quorvel::converter
