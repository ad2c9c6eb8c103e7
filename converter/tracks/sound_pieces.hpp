#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ffmpeg_support.hpp"
#include "pipeline.hpp"
#include "stage.hpp"

namespace quorvel::converter {

// AAC encoded in pieces, each by an encoder of its own, several at once:
// an hour's sound takes the cores it is given. The cuts fall at fixed
// sample counts, whatever the number of encoders, so the bytes never depend
// on the machine. Each piece's encoder starts a few frames before its piece
// (by the piece's first frame it is in step with a whole encode) and goes
// on a frame after it (its last frame sees what follows, as in a whole
// encode); only the frames of the piece itself are kept. The packets go
// out in order, with the times a whole encode would give them.
// A piece is encoded as its samples come, so the end of the sound waits
// for a few frames, not for a whole piece.
class sound_pieces {
 public:
  static constexpr int default_piece_frames = 480;  // 10.2 s at 48 kHz
  static constexpr int lead_frames = 24;
  static constexpr int tail_frames = 1;
  // Samples an encoder is handed at once (0.7 s at 48 kHz): few hand-overs,
  // little left for the end.
  static constexpr int batch_frames = 32;

  // `like`: an open AAC encoder whose settings each piece's encoder takes;
  // `deliver` gets every packet (times in `like`'s time base) in order, on
  // any thread, never two at once. `workers` 0 encodes on the caller's thread.
  sound_pieces(const AVCodecContext& like, const native_string& output, pipeline& shared, int workers,
               std::function<void(AVPacket*)> deliver, int piece_frames = default_piece_frames);
  sound_pieces(const sound_pieces&) = delete;
  sound_pieces& operator=(const sound_pieces&) = delete;
  ~sound_pieces();

  // Samples in the encoder's format (planar float), the next `count` of them.
  // Samples beyond full scale are clipped here, not by the decoder.
  void add(const float* const* planes, int count);
  // Encodes the rest and waits until every packet has gone out.
  void finish();

 private:
  struct piece {
    int number = 0;
    std::int64_t first = 0;  // the sample its encoder starts at
    std::int64_t start = 0;  // its own first sample, after the lead
    std::int64_t until = 0;  // the sample its encoder stops before
    std::int64_t kept_until = 0;  // packet times kept stop before this
    // Shared with add() under `mutex`.
    std::mutex mutex;
    std::vector<std::vector<float>> pending;  // per channel, not yet encoded
    bool complete = false, abandoned = false, scheduled = false;
    // The encoder's own, on whichever thread holds the piece.
    codec_context encoder;
    frame_ptr frame;
    std::vector<std::vector<float>> partial;  // less than a frame, waiting for more
    std::int64_t sent = 0;                    // samples sent to the encoder
    std::vector<packet_ptr> packets;
  };
  // The sample the next piece's encoder starts at, its lead before it.
  std::int64_t next_piece_first() const { return std::max<std::int64_t>(0, next_start_ - lead_frames * frame_); }
  piece& start_piece();
  void hand_over(piece& job, std::int64_t from, std::int64_t to, bool complete);
  void schedule(piece& job, bool complete);
  void work_on(piece& job);
  void open_encoder(piece& job);
  void encode_frames(piece& job, bool to_the_end);
  void receive_packets(piece& job);
  void retire(piece& job, std::optional<std::vector<packet_ptr>> kept);
  void deliver_in_order(int number, std::vector<packet_ptr> packets);

  const AVCodecContext& like_;
  const native_string& output_;
  pipeline& shared_;
  std::function<void(AVPacket*)> deliver_;
  const std::int64_t frame_, piece_samples_;
  const int channels_;
  const int workers_;
  std::vector<std::vector<float>> clipped_;  // the block being added
  std::int64_t added_ = 0;                   // samples added so far
  std::int64_t next_start_ = 0;              // the next piece's own first sample
  int next_number_ = 0;
  std::vector<piece*> open_;  // pieces still taking samples, oldest first
  // The pieces not yet encoded to the end: a few more than the encoders,
  // so the samples held stay within a few pieces per encoder.
  std::mutex pieces_mutex_;
  std::condition_variable room_;
  bool stopped_ = false;  // the conversion failed: nothing waits for room
  std::map<int, std::unique_ptr<piece>> pieces_;
  int stop_key_ = -1;
  std::mutex order_mutex_;
  std::map<int, std::vector<packet_ptr>> finished_;  // encoded, waiting for those before
  int next_delivered_ = 0;
  stage<piece*> encoders_;  // last: its threads end before the rest goes
};

}  // namespace quorvel::converter
