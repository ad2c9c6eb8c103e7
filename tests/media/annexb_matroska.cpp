// Writes H.264 the way browsers record it: Matroska named .webm, the
// picture data with start codes and its parameter sets only inside the
// stream, no codec private data (FFmpeg's own muxer always adds one).
// Usage: annexb_matroska VIDEO.h264 FRAME_RATE AUDIO.webm OUT.webm [backwards|wide|reset|reset_sound_ahead|sound_ahead]
// "backwards" makes the picture times jump back half a second midway, as a
// damaged recording might; "wide" has the track header claim a width of
// 65535 pixels; "reset" starts the clock at 1 s and takes it back 71 s
// after 70 s, for both tracks, as a recorder that starts over does;
// "reset_sound_ahead" does the same with the sound written 5 s ahead of the
// pictures in the file from 60 s on; "sound_ahead" writes the sound 6 s
// ahead of the pictures from the start, further than FFmpeg's probe reads.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

bytes id(std::uint32_t value) {
  bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (out.empty() && (value >> shift) == 0) continue;
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

bytes element(std::uint32_t element_id, const bytes& body) {
  bytes out = id(element_id);
  out.push_back(0x01);  // eight-byte size
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bytes unsigned_int(std::uint32_t element_id, std::uint64_t value) {
  bytes body;
  for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(value >> shift));
  return element(element_id, body);
}

bytes text(std::uint32_t element_id, const std::string& value) { return element(element_id, bytes(value.begin(), value.end())); }

bytes real(std::uint32_t element_id, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bytes body;
  for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(bits >> shift));
  return element(element_id, body);
}

bytes join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct block {
  int track;
  std::int64_t ms;
  bool key;
  bytes data;
};

std::vector<block> read_blocks(const char* path, int track, int frame_rate) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path, nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0) std::exit(1);
  std::vector<block> blocks;
  AVPacket* packet = av_packet_alloc();
  for (std::int64_t index = 0; av_read_frame(in, packet) >= 0; ++index) {
    const std::int64_t ms = frame_rate > 0 ? index * 1000 / frame_rate
                                           : av_rescale_q(packet->pts, in->streams[0]->time_base, {1, 1000});
    blocks.push_back({track, ms, (packet->flags & AV_PKT_FLAG_KEY) != 0, bytes(packet->data, packet->data + packet->size)});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&in);
  return blocks;
}

bytes opus_head(const char* path, int& sample_rate, int& channels) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path, nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0) std::exit(1);
  const AVCodecParameters* audio = in->streams[0]->codecpar;
  bytes head(audio->extradata, audio->extradata + audio->extradata_size);
  sample_rate = audio->sample_rate;
  channels = audio->ch_layout.nb_channels;
  avformat_close_input(&in);
  return head;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5 && argc != 6) return 2;
  // One fixture is an empty stream on purpose: its probe warnings are no news.
  av_log_set_level(AV_LOG_ERROR);
  const std::string mode = argc == 6 ? argv[5] : "";
  if (!mode.empty() && mode != "backwards" && mode != "wide" && mode != "reset" && mode != "reset_sound_ahead" &&
      mode != "sound_ahead") {
    return 2;
  }
  const bool reset = mode == "reset" || mode == "reset_sound_ahead";
  const int frame_rate = std::atoi(argv[2]);
  auto blocks = read_blocks(argv[1], 1, frame_rate);
  if (mode == "backwards") {
    for (std::size_t i = blocks.size() / 2; i < blocks.size(); ++i) blocks[i].ms -= 500;
  }
  auto audio = read_blocks(argv[3], 2, 0);
  blocks.insert(blocks.end(), audio.begin(), audio.end());
  if (mode == "backwards") {  // the pictures stay in file order, their times going back midway
    std::stable_sort(blocks.begin(), blocks.end(), [](const block& a, const block& b) { return a.track < b.track; });
  } else {
    const auto written_at = [&mode](const block& b) {
      if (b.track != 2) return b.ms;
      if (mode == "sound_ahead") return b.ms - 6000;
      return mode == "reset_sound_ahead" ? b.ms - std::clamp<std::int64_t>(b.ms - 55000, 0, 5000) : b.ms;
    };
    std::stable_sort(blocks.begin(), blocks.end(), [&](const block& a, const block& b) { return written_at(a) < written_at(b); });
  }
  for (auto& b : blocks) b.ms = std::max<std::int64_t>(0, b.ms);  // Opus may start a little before zero
  if (reset) {  // in file order, the times going back at 70 s
    for (auto& b : blocks) b.ms = b.ms >= 70000 ? b.ms - 70000 : b.ms + 1000;
  }
  int sample_rate = 0, channels = 0;
  const bytes head = opus_head(argv[3], sample_rate, channels);

  const bytes ebml = element(0x1A45DFA3, join({unsigned_int(0x4286, 1), unsigned_int(0x42F7, 1), unsigned_int(0x42F2, 4),
                                               unsigned_int(0x42F3, 8), text(0x4282, "matroska"),
                                               unsigned_int(0x4287, 4), unsigned_int(0x4285, 2)}));
  const bytes info = element(0x1549A966, join({unsigned_int(0x2AD7B1, 1000000), text(0x4D80, "quorvel tests"),
                                               text(0x5741, "quorvel tests")}));
  const bytes video_track = element(0xAE, join({unsigned_int(0xD7, 1), unsigned_int(0x73C5, 1), unsigned_int(0x83, 1),
                                                text(0x86, "V_MPEG4/ISO/AVC"),
                                                element(0xE0, join({unsigned_int(0xB0, mode == "wide" ? 65535 : 160), unsigned_int(0xBA, 120)}))}));
  const bytes audio_track = element(0xAE, join({unsigned_int(0xD7, 2), unsigned_int(0x73C5, 2), unsigned_int(0x83, 2),
                                                text(0x86, "A_OPUS"), element(0x63A2, head),
                                                element(0xE1, join({real(0xB5, sample_rate), unsigned_int(0x9F, channels)}))}));
  bytes segment_body = join({info, element(0x1654AE6B, join({video_track, audio_track}))});

  // Each block's time is relative to its cluster, which starts up to a second
  // before its first block so that times going back still fit.
  for (std::size_t at = 0; at < blocks.size();) {
    const std::int64_t cluster_ms = std::max<std::int64_t>(0, blocks[at].ms - 1000);
    bytes cluster = unsigned_int(0xE7, static_cast<std::uint64_t>(cluster_ms));
    for (; at < blocks.size() && blocks[at].ms - cluster_ms < 2000 && blocks[at].ms >= cluster_ms; ++at) {
      const auto& b = blocks[at];
      const auto relative = static_cast<std::int16_t>(b.ms - cluster_ms);
      bytes simple = {static_cast<std::uint8_t>(0x80 | b.track), static_cast<std::uint8_t>(relative >> 8),
                      static_cast<std::uint8_t>(relative), static_cast<std::uint8_t>(b.key ? 0x80 : 0x00)};
      simple.insert(simple.end(), b.data.begin(), b.data.end());
      const bytes encoded = element(0xA3, simple);
      cluster.insert(cluster.end(), encoded.begin(), encoded.end());
    }
    const bytes encoded = element(0x1F43B675, cluster);
    segment_body.insert(segment_body.end(), encoded.begin(), encoded.end());
  }

  std::ofstream out(argv[4], std::ios::binary);
  for (const bytes& part : {ebml, element(0x18538067, segment_body)}) {
    out.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
  }
  return out ? 0 : 1;
}
