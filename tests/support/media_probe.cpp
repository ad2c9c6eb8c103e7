/*
 * Reads a media file through FFmpeg and gathers measured facts on its best video and best audio
 * stream, and separately tells whether an MP4's index precedes its media data. Packets are read in
 * file order; each goes to the track whose stream it belongs to, which notes the packet's
 * timestamps and then decodes it. Decoded pictures are searched for flashes, decoded sound for
 * onsets and silences. The track carries state from one frame to the next, so frames must come in
 * order, and each decoder is drained at the end before the facts are copied out.
 */
#include "media_probe.hpp"

#include "ffmpeg_support.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace quorvel::testing {
namespace {

using namespace quorvel::converter;

struct track {
  // Stays -1 when the file has no such stream; the track then has no decoder and must not be fed
  // or flushed.
  int index = -1;
  codec_context decoder;
  stream_facts facts;
  // In the stream's time base, like next_packet; AV_NOPTS_VALUE means no frame has been decoded
  // yet.
  std::int64_t first = AV_NOPTS_VALUE;
  double last_loud = 0;  // audio: when the last loud sample was
  bool heard = false;                  // audio: a sound came already
  double quiet_since = -1;             // audio: start of the current run of silence
  std::int64_t next_packet = AV_NOPTS_VALUE;
  int keyframes = 0;
};

constexpr double loud = 0.1;

// Only 8-bit 4:2:0 pictures are measured; another format gives 0 and so never counts as a flash.
// Rows are linesize apart, which may exceed the width because of padding.
double mean_luma(const AVFrame& frame) {
  if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) return 0;
  double sum = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) sum += frame.data[0][y * frame.linesize[0] + x];
  }
  return sum / (frame.width * frame.height);
}

// Planar formats keep one buffer per channel, packed ones interleave them: in stereo, sample 3 of
// channel 1 is element 3 * 2 + 1 = 7. Integers are scaled to the float range, so a 16-bit 16384
// reads as 0.5.
float sample_at(const AVFrame& frame, int channel, int i) {
  const int channels = frame.ch_layout.nb_channels;
  switch (frame.format) {
    case AV_SAMPLE_FMT_FLTP: return reinterpret_cast<const float*>(frame.extended_data[channel])[i];
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(frame.data[0])[i * channels + channel];
    case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const std::int16_t*>(frame.extended_data[channel])[i] / 32768.0f;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t*>(frame.data[0])[i * channels + channel] / 32768.0f;
    case AV_SAMPLE_FMT_S32P:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(frame.extended_data[channel])[i] / 2147483648.0);
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(frame.data[0])[i * channels + channel] / 2147483648.0);
    default: throw std::runtime_error("the probe reads no such sample format");
  }
}

constexpr double silent = 0.002;       // well below the quietest tone of a test input
constexpr double shortest_silence = 0.005;

// A sample counts by its loudest channel. Between `silent` and `loud` it ends a silence but starts
// no onset.
void take_sound(track& t, const AVFrame& frame, double at) {
  for (int i = 0; i < frame.nb_samples; ++i) {
    float largest = 0;
    for (int c = 0; c < frame.ch_layout.nb_channels; ++c) largest = std::max(largest, std::abs(sample_at(frame, c, i)));
    t.facts.peak = std::max<double>(t.facts.peak, largest);
    const double sample_time = at + static_cast<double>(i) / frame.sample_rate;
    if (largest < silent) {
      if (t.heard && t.quiet_since < 0) t.quiet_since = sample_time;
    } else {
      // A silence is recorded only once sound returns, so quiet before the first sound or after
      // the last is not listed. A run may span frames. At 48 kHz, 192 quiet samples (4 ms) are
      // dropped and 480 (10 ms) are kept.
      if (t.quiet_since >= 0 && sample_time - t.quiet_since >= shortest_silence) {
        t.facts.silences.emplace_back(t.quiet_since, sample_time - t.quiet_since);
      }
      t.quiet_since = -1;
      t.heard = true;
    }
    if (largest < loud) continue;
    const double now = at + static_cast<double>(i) / frame.sample_rate;
    // Loud samples less than 0.3 s apart belong to one onset, since a tone's wave passes below
    // `loud` many times. After a loud sample at 1.0 s, one at 1.2 s only extends the tone; the
    // next at 1.6 s is a new onset.
    if (t.facts.onset_seconds.empty() || now - t.last_loud >= 0.3) t.facts.onset_seconds.push_back(now);
    t.last_loud = now;
  }
}

// Takes all frames the decoder has ready and stops when it wants more input or has ended.
// frame_seconds keeps the stream's own times, while frame_times_ms and end_seconds count from the
// first decoded frame.
void take_frames(track& t, AVFormatContext* input, AVStream* stream, AVFrame* frame) {
  while (avcodec_receive_frame(t.decoder.get(), frame) >= 0) {
    const std::int64_t pts = frame->best_effort_timestamp;
    const double at = av_q2d(stream->time_base) * static_cast<double>(pts);
    t.facts.frame_seconds.push_back(at);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      take_sound(t, *frame, at);
    } else {
      if (mean_luma(*frame) > 200) t.facts.flash_seconds.push_back(at);
      if (t.facts.display_aspect == 0) {
        const AVRational aspect = av_guess_sample_aspect_ratio(input, stream, frame);
        // An unknown sample aspect is taken as square pixels. A 720x576 picture with 16:15 pixels
        // gives 720 * 16 / 15 / 576 = 1.33.
        t.facts.display_aspect = frame->width * (aspect.num > 0 ? av_q2d(aspect) : 1.0) / frame->height;
      }
    }
    if (t.first == AV_NOPTS_VALUE) t.first = pts;
    t.facts.frame_times_ms.push_back(av_rescale_q(pts - t.first, stream->time_base, {1, 1000}));
    // Without a stated duration, sound lasts as long as its samples; a picture counts as 0, so the
    // end is then where the last one starts.
    const std::int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration
                                  : stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
                                      ? av_rescale_q(frame->nb_samples, {1, frame->sample_rate}, stream->time_base)
                                      : 0;
    t.facts.end_seconds = av_q2d(stream->time_base) * static_cast<double>(pts - t.first + duration);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && t.facts.frame_times_ms.size() == 1) {
      t.facts.pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    }
    av_frame_unref(frame);
  }
}

track open_track(AVFormatContext* input, AVMediaType type) {
  track t;
  t.index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
  if (t.index < 0) return t;
  const AVCodecParameters* parameters = input->streams[t.index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  t.decoder.reset(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(t.decoder.get(), parameters);
  // The decoder needs the packets' time base to interpret their timestamps.
  t.decoder->pkt_timebase = input->streams[t.index]->time_base;
  if (avcodec_open2(t.decoder.get(), codec, nullptr) < 0) throw std::runtime_error("cannot open a decoder");
  t.facts.codec = avcodec_get_name(parameters->codec_id);
  const char* profile = avcodec_profile_name(parameters->codec_id, parameters->profile);
  t.facts.profile = profile ? profile : "";
  t.facts.width = parameters->width;
  t.facts.height = parameters->height;
  t.facts.level = parameters->level;
  t.facts.color_range = av_color_range_name(parameters->color_range);
  t.facts.channels = parameters->ch_layout.nb_channels;
  t.facts.bit_rate = parameters->bit_rate;
  return t;
}

}  // namespace

media_facts probe_media(const std::filesystem::path& file) {
  AVFormatContext* raw = nullptr;
  // FFmpeg takes paths as UTF-8 on every system.
  const std::string name = utf8_from_native(file.native());
  if (avformat_open_input(&raw, name.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + name);
  input_format input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) throw std::runtime_error("cannot read " + name);

  track video = open_track(input.get(), AVMEDIA_TYPE_VIDEO);
  track audio = open_track(input.get(), AVMEDIA_TYPE_AUDIO);
  const auto frame = make_frame();
  const auto packet = make_packet();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    for (track* t : {&video, &audio}) {
      if (t->index != packet->stream_index) continue;
      // Any mismatch counts, an overlap as well as a hole; the track's first packet has nothing to
      // be compared with.
      if (t->next_packet != AV_NOPTS_VALUE && packet->pts != t->next_packet) ++t->facts.packet_gaps;
      t->next_packet = packet->pts + packet->duration;
      const double tick = av_q2d(input->streams[t->index]->time_base);
      if (packet->pts != AV_NOPTS_VALUE) t->facts.packet_seconds.push_back(tick * static_cast<double>(packet->pts));
      if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE) {
        t->facts.keyframe_seconds.push_back(tick * static_cast<double>(packet->pts));
      }
      // The count rises only on keyframes, and the first is left out of the decode lead.
      const bool later_keyframe = (packet->flags & AV_PKT_FLAG_KEY) && t->keyframes++ > 0;
      if (later_keyframe && packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
        t->facts.keyframe_decode_lead =
            std::max(t->facts.keyframe_decode_lead, tick * static_cast<double>(packet->pts - packet->dts));
      }
      if (avcodec_send_packet(t->decoder.get(), packet.get()) >= 0) {
        take_frames(*t, input.get(), input->streams[t->index], frame.get());
      }
    }
    av_packet_unref(packet.get());
  }
  media_facts facts;
  if (input->duration > 0) facts.seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
  for (track* t : {&video, &audio}) {
    if (t->index < 0) continue;
    // A null packet makes the decoder hand over the frames it still holds back; without it the
    // last ones would be lost.
    avcodec_send_packet(t->decoder.get(), nullptr);
    take_frames(*t, input.get(), input->streams[t->index], frame.get());
    // Packets come in decode order, which differs from presentation order where pictures are
    // reordered.
    std::sort(t->facts.packet_seconds.begin(), t->facts.packet_seconds.end());
    (t == &video ? facts.video : facts.audio) = t->facts;
  }
  return facts;
}

// Walks the top-level boxes, whose size includes their header: a first box starting 00 00 00 20
// puts the next at byte 32. False also when neither box is found.
bool index_before_media(const std::filesystem::path& mp4) {
  std::ifstream in(mp4, std::ios::binary);
  std::uint64_t at = 0;
  for (;;) {
    unsigned char header[16];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(header), 8)) return false;
    std::uint64_t size = std::uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
    const std::string type(reinterpret_cast<char*>(header) + 4, 4);
    if (type == "moov") return true;
    if (type == "mdat") return false;
    // Size 1 means the real size follows the type as 64 bits.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header) + 8, 8)) return false;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
    }
    // A size below the 8-byte header, including 0 for a box reaching to the end of the file, ends
    // the walk; adding 0 would loop forever.
    if (size < 8) return false;
    at += size;
  }
}

}  // namespace quorvel::testing
