#include "mp4_writer.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/dict.h>
}

#include "interrupts.hpp"
#include "os_error.hpp"

namespace quorvel::converter {
namespace {

std::int64_t decode_time(const auto& waiting) {
  const AVPacket& packet = *waiting.packet;
  return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

}  // namespace

// Packets waiting for the muxing thread, beyond those it holds to interleave.
constexpr std::size_t waiting_news = 64;

mp4_writer::mp4_writer(const native_string& shown_name, partial_file& file, pipeline& shared, bool threaded)
    : shown_name_(shown_name),
      io_(file),
      muxing_(shared, {threaded ? 1 : 0, waiting_news}, [this](news& item) { take(item); },
              [this] {
                if (started_) write_ready(true);
              }) {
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
  ended_.push_back(false);
  waiting_.emplace_back();
  return static_cast<int>(configured_.size()) - 1;
}

// A stream's description is filled in on the caller's thread (each its own
// stream); the header waits for the muxing.
void mp4_writer::configure_stream(int index, const AVCodecContext* encoder) {
  AVStream* stream = context_->streams[index];
  check(avcodec_parameters_from_context(stream->codecpar, encoder), shown_name_, "cannot describe a stream");
  stream->time_base = encoder->time_base;
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
    stream->avg_frame_rate = encoder->framerate;
  }
  muxing_.push({news::kind::configured, {nullptr, index, {}}});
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
  muxing_.push({news::kind::configured, {nullptr, index, {}}});
}

void mp4_writer::start_if_ready() {
  if (started_ || !std::all_of(configured_.begin(), configured_.end(), [](bool done) { return done; })) return;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  const int written = avformat_write_header(context_.get(), &options);
  av_dict_free(&options);
  check_output(written, "cannot write the MP4 header");
  started_ = true;
  write_ready(false);
}

void mp4_writer::write(AVPacket* packet, int index, AVRational time_base) {
  auto held = make_packet();
  av_packet_move_ref(held.get(), packet);
  muxing_.push({news::kind::packet, {std::move(held), index, time_base}});
}

void mp4_writer::end_stream(int index) { muxing_.push({news::kind::ended, {nullptr, index, {}}}); }

void mp4_writer::take(news& item) {
  const int index = item.packet.index;
  switch (item.what) {
    case news::kind::packet:
      waiting_bytes_ += item.packet.packet->size;
      waiting_[index].push_back(std::move(item.packet));
      break;
    case news::kind::configured:
      configured_[index] = true;
      start_if_ready();
      break;
    case news::kind::ended:
      ended_[index] = true;
      break;
  }
  if (started_) write_ready(false);
}

// The earliest waiting packet goes out while every track still going has
// one waiting (or too much waits, or it is the end).
void mp4_writer::write_ready(bool everything) {
  for (;;) {
    waiting_packet* earliest = nullptr;
    bool known = true;  // no track going on could still send an earlier one
    for (std::size_t track = 0; track < waiting_.size(); ++track) {
      if (waiting_[track].empty()) {
        if (!ended_[track]) known = false;
        continue;
      }
      waiting_packet& head = waiting_[track].front();
      if (earliest == nullptr ||
          av_compare_ts(decode_time(head), head.time_base, decode_time(*earliest), earliest->time_base) < 0) {
        earliest = &head;
      }
    }
    if (earliest == nullptr || !(known || everything || waiting_bytes_ > most_waiting_bytes)) return;
    const int index = earliest->index;
    packet_ptr packet = std::move(earliest->packet);
    const AVRational time_base = earliest->time_base;
    waiting_[index].pop_front();
    waiting_bytes_ -= packet->size;
    write_now(packet.get(), index, time_base);
  }
}

void mp4_writer::write_now(AVPacket* packet, int index, AVRational time_base) {
  packet->stream_index = index;
  av_packet_rescale_ts(packet, time_base, context_->streams[index]->time_base);
  // Already in time order: the muxer's own interleaving would only hold
  // packets back (it waits for every track, also one that has ended).
  check_output(av_write_frame(context_.get(), packet), "cannot write to the output");
}

void mp4_writer::finish() {
  muxing_.close();
  if (!started_) throw conversion_error(shown_name_, "no stream could be prepared for the MP4");
  check_output(av_write_trailer(context_.get()), "cannot finish the MP4");
  // A full disk may show only when the last bytes go out.
  avio_flush(context_->pb);
  check_output(context_->pb->error, "cannot write to the output");
}

}  // namespace quorvel::converter
