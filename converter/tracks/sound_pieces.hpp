#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
class sound_pieces {
 public:
  static constexpr int default_piece_frames = 480;  // 10.2 s at 48 kHz
  static constexpr int lead_frames = 24;
  static constexpr int tail_frames = 1;

  // `like`: an open AAC encoder whose settings each piece's encoder takes;
  // `deliver` gets every packet (times in `like`'s time base) in order, on
  // any thread, never two at once. `workers` 0 encodes on the caller's thread.
  sound_pieces(const AVCodecContext& like, const native_string& output, pipeline& shared, int workers,
               std::function<void(AVPacket*)> deliver, int piece_frames = default_piece_frames);
  sound_pieces(const sound_pieces&) = delete;
  sound_pieces& operator=(const sound_pieces&) = delete;

  // Samples in the encoder's format (planar float), the next `count` of them.
  // Samples beyond full scale are clipped here, not by the decoder.
  void add(const float* const* planes, int count);
  // Encodes the rest and waits until every packet has gone out.
  void finish();

 private:
  struct piece {
    int number = 0;
    std::int64_t first = 0;  // the sample its encoder starts at
    std::int64_t kept_from = 0, kept_until = 0;  // packet times kept
    std::vector<std::vector<float>> samples;     // per channel
  };
  void send_piece(std::int64_t until, bool last);
  std::int64_t held_end() const { return held_from_ + static_cast<std::int64_t>(held_[0].size()); }
  void encode(piece& job);
  void deliver_in_order(int number, std::vector<packet_ptr> packets);

  const AVCodecContext& like_;
  const native_string& output_;
  std::function<void(AVPacket*)> deliver_;
  const std::int64_t frame_, piece_samples_;
  const int channels_;
  std::vector<std::vector<float>> held_;  // from held_from_ on
  std::int64_t held_from_ = 0;
  std::int64_t next_start_ = 0;  // where the next piece's own samples start
  int next_number_ = 0;
  std::mutex order_mutex_;
  std::map<int, std::vector<packet_ptr>> finished_;  // encoded, waiting for those before
  int next_delivered_ = 0;
  stage<piece> encoders_;  // last: its threads end before the rest goes
};

}  // namespace quorvel::converter
