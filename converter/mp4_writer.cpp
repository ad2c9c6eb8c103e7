/*
 * Muxes encoded or copied streams into an MP4 at a path that FFmpeg opens itself. Streams are
 * added first, then configured; configuring the last one writes the header and, right behind it,
 * the packets that arrived early. From then on write hands packets straight to write_now. finish
 * comes last, as it writes the trailer and closes the file.
 */
#include "mp4_writer.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/dict.h>
}

namespace quorvel::converter {

mp4_writer::mp4_writer(const native_string& shown_name, const native_string& path) : shown_name_(shown_name) {
  AVFormatContext* raw = nullptr;
  check(avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr), shown_name_, "cannot prepare the MP4 muxer");
  context_.reset(raw);
  // "file:" keeps any text in the path from being taken for another protocol.
  const std::string url = "file:" + utf8_from_native(path);
  // Moving the index to the front reopens the file by this name.
  context_->url = av_strdup(url.c_str());
  // This list governs what the muxer opens later through the context. avio_open2 below is given no
  // context, so the same limit is passed to it again as an option.
  context_->protocol_whitelist = av_strdup("file");
  if (context_->url == nullptr || context_->protocol_whitelist == nullptr) throw std::bad_alloc();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The file was just made, empty and hidden. Opening it to truncate would
  // be CREATE_ALWAYS on Windows, which refuses a hidden file.
  av_dict_set(&options, "truncate", "0", 0);
  const int opened = avio_open2(&context_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  // FFmpeg leaves entries it did not use in the dictionary, so it is freed before a failed result
  // is dealt with.
  av_dict_free(&options);
  check(opened, shown_name_, "cannot write the output");
}

// The returned index serves both context_->streams and configured_, which grow together: the third
// call returns 2. Adding throws once the header is out, since the header fixes the set of tracks.
int mp4_writer::add_stream() {
  if (started_) throw std::logic_error("a stream was added after the MP4 header");
  if (avformat_new_stream(context_.get(), nullptr) == nullptr) throw std::bad_alloc();
  configured_.push_back(false);
  return static_cast<int>(configured_.size()) - 1;
}

void mp4_writer::configure_stream(int index, const AVCodecContext* encoder) {
  AVStream* stream = context_->streams[index];
  check(avcodec_parameters_from_context(stream->codecpar, encoder), shown_name_, "cannot describe a stream");
  // Only a request: avformat_write_header may replace it, which is why write_now reads the time
  // base back from the stream.
  stream->time_base = encoder->time_base;
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
    stream->avg_frame_rate = encoder->framerate;
  }
  configured_[index] = true;
  start_if_ready();
}

void mp4_writer::configure_stream(int index, const AVCodecParameters* parameters, AVRational time_base,
                                  AVRational sample_aspect_ratio) {
  AVStream* stream = context_->streams[index];
  check(avcodec_parameters_copy(stream->codecpar, parameters), shown_name_, "cannot describe a stream");
  stream->codecpar->codec_tag = 0;  // let the MP4 muxer pick its own tag
  stream->time_base = time_base;
  // Written as the track's pixel shape (pasp) and display width.
  stream->codecpar->sample_aspect_ratio = sample_aspect_ratio;
  stream->sample_aspect_ratio = sample_aspect_ratio;
  configured_[index] = true;
  start_if_ready();
}

void mp4_writer::start_if_ready() {
  if (started_ || !std::all_of(configured_.begin(), configured_.end(), [](bool done) { return done; })) return;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  const int written = avformat_write_header(context_.get(), &options);
  av_dict_free(&options);
  check(written, shown_name_, "cannot write the MP4 header");
  started_ = true;
  for (auto& waiting : waiting_) write_now(waiting.packet.get(), waiting.index, waiting.time_base);
  waiting_.clear();
}

void mp4_writer::write(AVPacket* packet, int index, AVRational time_base) {
  if (started_) return write_now(packet, index, time_base);
  auto held = make_packet();
  av_packet_move_ref(held.get(), packet);
  waiting_.push_back({std::move(held), index, time_base});
}

void mp4_writer::write_now(AVPacket* packet, int index, AVRational time_base) {
  packet->stream_index = index;
  // Must run after the header, when the stream's time base is final. If the muxer settles on
  // 1/12800, a timestamp of 3 in 1/25 becomes 1536.
  av_packet_rescale_ts(packet, time_base, context_->streams[index]->time_base);
  check(av_interleaved_write_frame(context_.get(), packet), shown_name_, "cannot write to the output");
}

void mp4_writer::finish() {
  if (!started_) throw conversion_error(shown_name_, "no stream could be prepared for the MP4");
  check(av_write_trailer(context_.get()), shown_name_, "cannot finish the MP4");
  // Closing writes out what is still buffered, so its result counts too. context_->pb is null
  // afterwards.
  check(avio_closep(&context_->pb), shown_name_, "cannot close the output");
}

}  // namespace quorvel::converter
