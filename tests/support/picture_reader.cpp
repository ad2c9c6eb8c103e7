/*
 * Decodes a file's best video stream from start to end, calling back once for each picture;
 * failing to open the file, find a video stream or open its decoder throws.
 */
#include "picture_reader.hpp"

#include "ffmpeg_support.hpp"

#include <stdexcept>
#include <string>

namespace quorvel::testing {

using namespace quorvel::converter;

// The picture is valid only during the call to `take`, which must copy what it wants to keep.
int read_pictures(const std::filesystem::path& file, const std::function<void(const AVStream&, const AVFrame&)>& take) {
  AVFormatContext* raw = nullptr;
  const std::string name = utf8_from_native(file.native());
  if (avformat_open_input(&raw, name.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + name);
  input_format input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) throw std::runtime_error("cannot read " + name);
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) throw std::runtime_error(name + " has no video");
  const AVStream& stream = *input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  codec_context decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), stream.codecpar);
  decoder->pkt_timebase = stream.time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) throw std::runtime_error("cannot open a decoder");

  int pictures = 0;
  const auto packet = make_packet();
  const auto picture = make_frame();
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), picture.get()) >= 0) {
      take(stream, *picture);
      ++pictures;
      // Releases the buffers just shown to `take`; the same frame object serves every picture.
      av_frame_unref(picture.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // Packets of other streams, and those the decoder refuses, are skipped without an error.
    if (packet->stream_index == index && avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain();
    av_packet_unref(packet.get());
  }
  // Flushes the decoder, so the last pictures it held back are counted too.
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return pictures;
}

}  // namespace quorvel::testing
