// Writes H.264 whose first pictures are all I or P and whose later ones use
// B-pictures, with parameter sets that declare no reordering limit (their
// video usability information is left out), as some encoders write them.
// Usage: late_bframes OUT.mkv

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Encodes a moving test picture with libx264 and writes it to Matroska, with B-pictures allowed
// only from frame 40 on. Frames go to the encoder one by one, and drain() passes each finished
// packet through rewrite(), which splits it into units and has the usability information cut from
// each sequence parameter set. The sets for the file header take the same path, so header and
// stream agree. Failed checks end the program with status 1.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "late_bframes: %s\n", what);
  std::exit(1);
}

void need(int result, const char* what) {
  if (result < 0) fail(what);
}

// Reads the most significant bit first and keeps only a reference, so the bytes must outlive the
// reader.
class bit_reader {
 public:
  explicit bit_reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  unsigned bit() {
    if (at_ >= bytes_.size() * 8) fail("parameter set cut short");
    // At position 10 this takes byte 1 and shifts it by 5, giving its third bit.
    const unsigned value = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
    ++at_;
    return value;
  }
  // A count of 0 reads nothing and gives 0, which ue() relies on.
  unsigned bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }
  // Exp-Golomb code: n zeros, a one, then n more bits. For 00101, n is 2, so the value is 3 + 1 =
  // 4; a lone 1 is 0.
  unsigned ue() {
    int zeros = 0;
    while (bit() == 0) ++zeros;
    return (1u << zeros) - 1 + bits(zeros);
  }
  std::size_t at() const { return at_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// The sequence parameter set with vui_parameters_present_flag cleared and
// what followed it dropped.
std::vector<std::uint8_t> without_usability_information(const std::uint8_t* nal, std::size_t size) {
  std::vector<std::uint8_t> rbsp;
  int zeros = 0;
  // Starts after the one-byte unit header, which is put back from nal[0] below.
  for (std::size_t i = 1; i < size; ++i) {
    // Drops the escape byte, 00 00 03 01 becoming 00 00 01, because the fields are counted in
    // unescaped bits.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  bit_reader in(rbsp);
  const unsigned profile = in.bits(8);
  in.bits(16);
  in.ue();
  // High profile adds the chroma format, bit depths and scaling flag here; each must be stepped
  // over to stay aligned with the fields after it.
  if (profile == 100) {
    if (in.ue() == 3) in.bit();
    in.ue();
    in.ue();
    in.bit();
    if (in.bit()) fail("scaling matrices are not expected");
  }
  in.ue();
  // Type 0 has one more field and type 2 none.
  const unsigned order = in.ue();
  if (order == 0) in.ue();
  if (order == 1) fail("picture order type 1 is not expected");
  in.ue();
  in.bit();
  in.ue();
  in.ue();
  // A stream that may hold fields instead of whole frames has one extra flag here.
  if (!in.bit()) in.bit();
  in.bit();
  // Cropping brings four offsets. It is needed here, as 120 lines are coded as 128, eight rows of
  // 16.
  if (in.bit()) {
    for (int i = 0; i < 4; ++i) in.ue();
  }
  const std::size_t kept = in.at();  // vui_parameters_present_flag is next
  std::vector<bool> bits;
  for (std::size_t i = 0; i < kept; ++i) bits.push_back((rbsp[i / 8] >> (7 - i % 8)) & 1u);
  bits.push_back(false);  // no usability information
  // If 83 bits were kept, the cleared flag and this bit make 85, and zeros fill up to 88, or 11
  // bytes.
  bits.push_back(true);   // stop bit
  while (bits.size() % 8 != 0) bits.push_back(false);
  std::vector<std::uint8_t> out = {nal[0]};
  zeros = 0;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t j = 0; j < 8; ++j) byte = static_cast<std::uint8_t>(byte << 1 | bits[i + j]);
    // Puts the escape back: after two zero bytes, a value of 0 to 3 could be taken for a start
    // code.
    if (zeros >= 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

// Annex B units of a packet, each sequence parameter set rewritten.
std::vector<std::uint8_t> rewrite(const std::uint8_t* data, std::size_t size) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < size; ++i) {
    // A four-byte start code matches at its last three bytes, so its first zero is at first
    // counted to the unit before.
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) starts.push_back(i + 3);
  }
  std::vector<std::uint8_t> out;
  for (std::size_t n = 0; n < starts.size(); ++n) {
    std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : size;
    while (end > starts[n] && data[end - 1] == 0) --end;  // the next start code's leading zero
    const std::uint8_t* nal = data + starts[n];
    const std::size_t length = end - starts[n];
    out.insert(out.end(), {0, 0, 0, 1});
    // The low five bits are the unit type: 0x67 gives 7, a sequence parameter set.
    if ((nal[0] & 0x1f) == 7) {
      const auto sps = without_usability_information(nal, length);
      out.insert(out.end(), sps.begin(), sps.end());
    } else {
      out.insert(out.end(), nal, nal + length);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) fail("no libx264");
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = 160;
  encoder->height = 120;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = {1, 25};
  encoder->framerate = {25, 1};
  encoder->gop_size = 50;
  encoder->max_b_frames = 3;
  // Puts the parameter sets into extradata when the encoder opens, where the header needs them
  // before the first packet.
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
  need(avcodec_open2(encoder, codec, nullptr), "cannot open libx264");

  AVFormatContext* muxer = nullptr;
  need(avformat_alloc_output_context2(&muxer, nullptr, "matroska", argv[1]), "cannot make the muxer");
  AVStream* stream = avformat_new_stream(muxer, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  stream->codecpar->codec_id = AV_CODEC_ID_H264;
  stream->codecpar->width = 160;
  stream->codecpar->height = 120;
  stream->time_base = {1, 1000};
  const auto parameter_sets = rewrite(encoder->extradata, static_cast<std::size_t>(encoder->extradata_size));
  // Allocated by FFmpeg because avformat_free_context() frees it; its readers expect the zeroed
  // padding.
  stream->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(parameter_sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (stream->codecpar->extradata == nullptr) fail("no memory");
  std::copy(parameter_sets.begin(), parameter_sets.end(), stream->codecpar->extradata);
  stream->codecpar->extradata_size = static_cast<int>(parameter_sets.size());
  need(avio_open(&muxer->pb, argv[1], AVIO_FLAG_WRITE), "cannot write the output");
  need(avformat_write_header(muxer, nullptr), "cannot write the header");

  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 160;
  frame->height = 120;
  need(av_frame_get_buffer(frame, 0), "no memory");
  AVPacket* packet = av_packet_alloc();
  const auto drain = [&] {
    // A negative result ends the loop both when the encoder wants more frames and when it is
    // finished.
    while (avcodec_receive_packet(encoder, packet) >= 0) {
      const auto data = rewrite(packet->data, static_cast<std::size_t>(packet->size));
      AVPacket* out = av_packet_alloc();
      need(av_new_packet(out, static_cast<int>(data.size())), "no memory");
      std::copy(data.begin(), data.end(), out->data);
      out->pts = packet->pts;
      out->dts = packet->dts;
      out->duration = 1;
      out->flags = packet->flags;
      // The muxer may change the stream's time base when it writes the header, so it is read here;
      // at 1/1000, frame 40 lands at 1600.
      av_packet_rescale_ts(out, encoder->time_base, stream->time_base);
      need(av_interleaved_write_frame(muxer, out), "cannot write a packet");
      av_packet_free(&out);
      av_packet_unref(packet);
    }
  };
  constexpr int frames = 75, first_with_b = 40;
  for (int n = 0; n < frames; ++n) {
    // The encoder may still hold the last picture, which this copies rather than letting it be
    // overwritten.
    need(av_frame_make_writable(frame), "no memory");
    // A moving picture, so that B-pictures pay off once they are allowed.
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x * 2 + y + n * 3);
    }
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 80; ++x) {
        frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(128 + x - n);
        frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(128 + y + n);
      }
    }
    frame->pts = n;
    frame->pict_type = n == 0 ? AV_PICTURE_TYPE_I : n < first_with_b ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE;
    need(avcodec_send_frame(encoder, frame), "cannot encode");
    drain();
  }
  // A null frame ends the input, so the pictures still held back come out in the last drain().
  need(avcodec_send_frame(encoder, nullptr), "cannot encode");
  drain();
  // Writes out packets still queued for interleaving, so the output has to be open until after
  // this.
  need(av_write_trailer(muxer), "cannot finish");
  avio_closep(&muxer->pb);
  avformat_free_context(muxer);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  return 0;
}
