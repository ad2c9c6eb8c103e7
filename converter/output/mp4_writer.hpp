#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ffmpeg_support.hpp"
#include "partial_file.hpp"
#include "partial_file_io.hpp"
#include "pipeline.hpp"
#include "stage.hpp"

namespace quorvel::converter {

// The MP4 muxer, writing into `file`. Streams are declared first and
// configured as their encoders open; packets that come earlier wait, and the
// header goes out once every stream is configured. The index is moved to the
// front when finishing. Tracks come from threads of their own, each in its
// decode order, and are written interleaved by time: a packet waits until
// every track still going has one as late, so a player streaming the file
// finds each second's pictures and sound together. Safe to call from any
// thread: the muxing is one stage, on a thread of its own with `threaded`
// (so the encoders never wait for the disk), else on the one thread the
// whole conversion then runs on.
class mp4_writer {
 public:
  mp4_writer(const native_string& shown_name, partial_file& file, pipeline& shared, bool threaded);

  int add_stream();
  void configure_stream(int index, const AVCodecContext* encoder);
  void configure_stream(int index, const AVCodecParameters* parameters, AVRational time_base,
                        AVRational sample_aspect_ratio);

  // Takes the packet's content; its timestamps are in `time_base`.
  void write(AVPacket* packet, int index, AVRational time_base);
  // The track has no more packets: the others no longer wait for it.
  void end_stream(int index);
  // Writes what waits and the index. Every track has ended.
  void finish();

  // Bytes that may wait for a track that lags before they go out anyway
  // (a file whose tracks lie far apart must not fill the memory).
  static constexpr std::int64_t most_waiting_bytes = 64 << 20;

 private:
  struct waiting_packet {
    packet_ptr packet;
    int index;
    AVRational time_base;
  };
  // What the tracks hand the muxing: a packet, a track configured or ended.
  struct news {
    enum class kind { packet, configured, ended } what;
    waiting_packet packet;
  };
  void take(news& item);
  void write_now(AVPacket* packet, int index, AVRational time_base);
  void start_if_ready();
  void write_ready(bool everything);
  // Throws for a failed output call, with the file's own reason when known.
  void check_output(int result, const std::string& what) const;

  native_string shown_name_;
  partial_file_io io_;  // outlives the muxer that writes through it
  output_format context_;
  std::vector<bool> configured_;
  std::vector<bool> ended_;
  std::vector<std::deque<waiting_packet>> waiting_;  // per track, in its order
  std::int64_t waiting_bytes_ = 0;
  bool started_ = false;
  stage<news> muxing_;  // last: its thread ends before the rest goes
};

}  // namespace quorvel::converter
