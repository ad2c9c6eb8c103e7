/*
 * Muxes streams into an MP4 through partial_file_io, so FFmpeg does not open the output by name.
 * The order is fixed: add the streams, configure them all, finish; packets written before the last
 * configuration sit in waiting_ until the header is out. Calls that produce output have their
 * results judged by check_output, which also looks at the error io_ has recorded. finish leaves
 * the file open under its partial name; partial_file::commit moves it into place.
 */
#include "mp4_writer.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/dict.h>
}

#include "interrupts.hpp"
#include "os_error.hpp"

namespace quorvel::converter {

mp4_writer::mp4_writer(const native_string& shown_name, partial_file& file) : shown_name_(shown_name), io_(file) {
  AVFormatContext* raw = nullptr;
  check(avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr), shown_name_, "cannot prepare the MP4 muxer");
  context_.reset(raw);
  io_.attach(context_.get());
}

// A non-negative result is not enough: av_write_trailer can return 0 although a read failed in the
// second pass, and the error held by io_ still makes this throw. The interrupt is tested first, so
// a requested stop is not reported as a failed conversion. The final check is reached only with a
// negative result and no recorded file error.
void mp4_writer::check_output(int result, const std::string& what) const {
  if (result >= 0 && !io_.error()) return;
  if (result == AVERROR_EXIT && pending_interrupt() != 0) throw conversion_interrupted{pending_interrupt()};
  if (io_.error()) {
    throw conversion_error(shown_name_, what + ": " + utf8_from_native(describe_os_error(io_.error().value())));
  }
  check(result, shown_name_, what);
}

int mp4_writer::add_stream() {
  if (started_) throw std::logic_error("a stream was added after the MP4 header");
  if (avformat_new_stream(context_.get(), nullptr) == nullptr) throw std::bad_alloc();
  configured_.push_back(false);
  return static_cast<int>(configured_.size()) - 1;
}

void mp4_writer::configure_stream(int index, const AVCodecContext* encoder) {
  AVStream* stream = context_->streams[index];
  check(avcodec_parameters_from_context(stream->codecpar, encoder), shown_name_, "cannot describe a stream");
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
  // all_of is true for an empty list too, but both callers have just marked a stream, so there is
  // at least one here.
  if (started_ || !std::all_of(configured_.begin(), configured_.end(), [](bool done) { return done; })) return;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  const int written = avformat_write_header(context_.get(), &options);
  av_dict_free(&options);
  check_output(written, "cannot write the MP4 header");
  started_ = true;
  for (auto& waiting : waiting_) write_now(waiting.packet.get(), waiting.index, waiting.time_base);
  waiting_.clear();
}

void mp4_writer::write(AVPacket* packet, int index, AVRational time_base) {
  if (started_) return write_now(packet, index, time_base);
  auto held = make_packet();
  // Leaves the caller's packet blank and ready for reuse. Its time base is stored beside it,
  // because rescaling has to wait for the header.
  av_packet_move_ref(held.get(), packet);
  waiting_.push_back({std::move(held), index, time_base});
}

void mp4_writer::write_now(AVPacket* packet, int index, AVRational time_base) {
  packet->stream_index = index;
  av_packet_rescale_ts(packet, time_base, context_->streams[index]->time_base);
  check_output(av_interleaved_write_frame(context_.get(), packet), "cannot write to the output");
}

void mp4_writer::finish() {
  if (!started_) throw conversion_error(shown_name_, "no stream could be prepared for the MP4");
  check_output(av_write_trailer(context_.get()), "cannot finish the MP4");
  // A full disk may show only when the last bytes go out.
  avio_flush(context_->pb);
  // avio_flush returns nothing; a failed write shows in pb->error. Even when that is 0, an error
  // recorded by io_ makes this throw.
  check_output(context_->pb->error, "cannot write to the output");
}

}  // namespace quorvel::converter
