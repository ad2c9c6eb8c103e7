#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ffmpeg_support.hpp"
#include "partial_file.hpp"
#include "partial_file_io.hpp"

namespace quorvel::converter {

// The MP4 muxer, writing into `file`. Streams are declared first and
// configured as their encoders open; packets that come earlier wait, and the
// header goes out once every stream is configured. The index is moved to the
// front when finishing.
class mp4_writer {
 public:
  mp4_writer(const native_string& shown_name, partial_file& file);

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
  // Throws for a failed output call, with the file's own reason when known.
  void check_output(int result, const std::string& what) const;

  native_string shown_name_;
  partial_file_io io_;  // outlives the muxer that writes through it
  output_format context_;
  std::vector<bool> configured_;
  std::deque<waiting_packet> waiting_;
  bool started_ = false;
};

}  // namespace quorvel::converter
