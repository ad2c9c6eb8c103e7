#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ffmpeg_support.hpp"

namespace quorvel::converter {

// The MP4 muxer. Streams are declared first and configured as their encoders
// open; packets that come earlier wait, and the header goes out once every
// stream is configured. The index is moved to the front when finishing.
class mp4_writer {
 public:
  mp4_writer(const native_string& shown_name, const native_string& path);

  int add_stream();
  void configure_stream(int index, const AVCodecContext* encoder);
  void configure_stream(int index, const AVCodecParameters* parameters, AVRational time_base,
                        AVRational sample_aspect_ratio);

  // Takes the packet's content; its timestamps are in `time_base`.
  void write(AVPacket* packet, int index, AVRational time_base);
  void finish();

 private:
  struct waiting_packet {
    packet_ptr packet;
    int index;
    AVRational time_base;
  };
  void write_now(AVPacket* packet, int index, AVRational time_base);
  void start_if_ready();

  native_string shown_name_;
  output_format context_;
  std::vector<bool> configured_;
  std::deque<waiting_packet> waiting_;
  bool started_ = false;
};

}  // namespace quorvel::converter
