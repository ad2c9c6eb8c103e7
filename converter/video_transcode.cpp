/*
 * Produces the output's H.264 track, either by passing packets through with their times put in
 * order or by decoding and encoding again with x264. When encoding, send feeds the decoder, handle
 * settles the time of each picture that comes out, and encode passes it on and writes whatever
 * packets are ready. The first decoded picture opens the encoder and fixes size and colours for
 * the whole track. last_dts_ and last_pts_ keep times strictly rising on the two paths. An encoded
 * track needs finish after its last packet, since decoder and encoder both hold pictures back.
 */
#include "video_transcode.hpp"

#include "decoding.hpp"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace quorvel::converter {
namespace {

constexpr AVPixelFormat encoder_format = AV_PIX_FMT_YUV420P;

// The YUVJ formats mean full range by themselves, even when the range tag is missing.
bool is_full_range(const AVFrame& frame) {
  return frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P ||
         frame.format == AV_PIX_FMT_YUVJ422P || frame.format == AV_PIX_FMT_YUVJ444P;
}

// Same layout under the plain name. The range is lost here, so it has to be read with
// is_full_range and given to the scaler separately.
AVPixelFormat without_full_range_alias(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

// Untagged pictures get what players assume for their size; VP8 is BT.601
// by definition and its decoder says so.
AVColorSpace chosen_colorspace(const AVFrame& frame) {
  // RGB is refused as a matrix because the output is YUV. An untagged 1280x720 picture gets
  // BT.709, an untagged 640x480 one SMPTE 170M.
  if (frame.colorspace != AVCOL_SPC_UNSPECIFIED && frame.colorspace != AVCOL_SPC_RESERVED &&
      frame.colorspace != AVCOL_SPC_RGB) {
    return frame.colorspace;
  }
  return frame.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

int swscale_colorspace(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
  }
}

// Comes back empty when the codec is unknown or will not open, which the constructor reports with
// the codec's name; only a failed allocation throws here.
codec_context open_decoder(const AVStream* input) {
  const AVCodec* codec = avcodec_find_decoder(input->codecpar->codec_id);
  if (codec == nullptr) return {};
  codec_context decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw std::bad_alloc();
  if (avcodec_parameters_to_context(decoder.get(), input->codecpar) < 0) return {};
  decoder->pkt_timebase = input->time_base;
  decoder->thread_count = 0;  // one per core
  // Frame threads delay the pictures, so some come out only when finish drains the decoder.
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};
  return decoder;
}

}  // namespace

// Both format and profile must fit. An unknown format or size fails the test too, which sends the
// track to the encoder.
bool can_copy_video(const AVCodecParameters* parameters) {
  if (parameters->codec_id != AV_CODEC_ID_H264) return false;
  const bool four_two_zero_8bit =
      parameters->format == AV_PIX_FMT_YUV420P || parameters->format == AV_PIX_FMT_YUVJ420P;
  const bool plain_profile = parameters->profile != FF_PROFILE_H264_HIGH_10 &&
                             parameters->profile != FF_PROFILE_H264_HIGH_422 &&
                             parameters->profile != FF_PROFILE_H264_HIGH_444_PREDICTIVE;
  return four_two_zero_8bit && plain_profile && parameters->width > 0 && parameters->height > 0;
}

video_copy::video_copy(const AVStream* input, mp4_writer& writer, int output_index, std::int64_t start_offset)
    : input_(input), writer_(writer), output_index_(output_index), start_offset_(start_offset) {
  writer_.configure_stream(output_index_, input->codecpar, input->time_base);
}

void video_copy::send(AVPacket* packet) {
  if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
    // A packet without times lands one tick after the last: with start_offset_ 100 and last_dts_
    // 40 it gets 41, the subtraction makes that -59, and the check against last_dts_ restores 41.
    // If it is the first packet it lands on 0.
    packet->pts = last_dts_ == AV_NOPTS_VALUE ? start_offset_ : last_dts_ + 1;
  }
  // Matroska stores presentation times only; recordings from browsers have
  // no reordering, so the decode time is the presentation time.
  if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
  if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
  packet->pts -= start_offset_;
  packet->dts -= start_offset_;
  // MP4 needs decode times that rise, so a repeated or earlier one moves to a tick past the last.
  // The presentation time is then lifted to match, as a picture cannot be shown before it is
  // decoded.
  if (last_dts_ != AV_NOPTS_VALUE && packet->dts <= last_dts_) packet->dts = last_dts_ + 1;
  packet->pts = std::max(packet->pts, packet->dts);
  last_dts_ = packet->dts;
  writer_.write(packet, output_index_, input_->time_base);
}

video_transcode::video_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer,
                                 int output_index, std::int64_t start_offset)
    : input_(input),
      settings_(settings),
      writer_(writer),
      output_index_(output_index),
      start_offset_(start_offset),
      decoder_(open_decoder(input)) {
  // The encoder is not opened here: its size and colours are known only once a picture has been
  // decoded.
  if (!decoder_) {
    throw conversion_error(settings.input, std::string("cannot decode its video (") +
                                               avcodec_get_name(input->codecpar->codec_id) + ")");
  }
}

void video_transcode::send(const AVPacket* packet) {
  decode_packet(decoder_.get(), packet, decoded_.get(), damaged_, settings_.input, "cannot decode its video",
                [this](AVFrame* frame) { handle(frame); });
}

void video_transcode::finish() {
  // The null packet drains the decoder, which may yield the very first picture and so open the
  // encoder; testing encoder_ any earlier could refuse a short track. The null frame then drains
  // the encoder.
  send(nullptr);
  if (!encoder_) throw conversion_error(settings_.input, "its video track holds no picture that can be decoded");
  encode(nullptr);
}

void video_transcode::handle(AVFrame* decoded) {
  if (!encoder_) open_encoder(*decoded);

  // Every picture keeps its own time; only a repeated or missing one is
  // nudged forward, so that none is dropped and none is doubled.
  std::int64_t pts = decoded->best_effort_timestamp;
  if (pts != AV_NOPTS_VALUE) pts -= start_offset_;
  if (last_pts_ != AV_NOPTS_VALUE && (pts == AV_NOPTS_VALUE || pts <= last_pts_)) {
    // With last_pts_ 100 and last_step_ 33, a missing time becomes 133 and a repeated 100 becomes
    // 101.
    pts = last_pts_ + std::max<std::int64_t>(1, pts == AV_NOPTS_VALUE ? last_step_ : 1);
  }
  if (pts == AV_NOPTS_VALUE) pts = 0;
  // Measured after the nudge, so it is at least 1. It spaces the next picture without a time and
  // stands in for a duration the decoder does not give.
  if (last_pts_ != AV_NOPTS_VALUE) last_step_ = pts - last_pts_;
  last_pts_ = pts;

  AVFrame* picture = to_encoder_format(decoded);
  picture->pts = pts;
  // Clears the type the source gave the picture; x264 would otherwise take it as an order and
  // repeat the source's keyframes.
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  const std::int64_t duration = decoded->pkt_duration > 0 ? decoded->pkt_duration : last_step_;
  // Keyed by pts because x264 may return packets in another order than the pictures went in.
  // Strictly rising times keep the keys distinct.
  durations_[pts] = duration;
  encode(picture);
}

void video_transcode::open_encoder(const AVFrame& first) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) throw conversion_error(settings_.output, "this build has no H.264 encoder (libx264)");
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) throw std::bad_alloc();

  colorspace_ = chosen_colorspace(first);
  // Judged by the matrix, not the size: it picks the primaries and transfer below for pictures
  // that state none.
  const bool is_hd = colorspace_ == AVCOL_SPC_BT709;
  // 4:2:0 needs even sides, so the lowest bit is cleared: 1367 becomes 1366. A side of 1 would
  // become 0 and is raised to 2.
  encoder_->width = std::max(2, first.width & ~1);
  encoder_->height = std::max(2, first.height & ~1);
  encoder_->pix_fmt = encoder_format;
  encoder_->time_base = input_->time_base;
  // The rate only guides x264's level choice; timestamps stay variable.
  const AVRational rate = av_guess_frame_rate(nullptr, const_cast<AVStream*>(input_), nullptr);
  // An unknown rate, or one above 240 such as a guess of 1000 from millisecond times, is replaced
  // by 30.
  encoder_->framerate = rate.num > 0 && rate.den > 0 && av_q2d(rate) <= 240 ? rate : AVRational{30, 1};
  encoder_->sample_aspect_ratio = first.sample_aspect_ratio.num > 0 ? first.sample_aspect_ratio : AVRational{1, 1};
  encoder_->color_range = AVCOL_RANGE_MPEG;
  encoder_->colorspace = colorspace_;
  encoder_->color_primaries = first.color_primaries != AVCOL_PRI_UNSPECIFIED
                                  ? first.color_primaries
                                  : (is_hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M);
  encoder_->color_trc =
      first.color_trc != AVCOL_TRC_UNSPECIFIED ? first.color_trc : (is_hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M);
  encoder_->thread_count = 0;
  // MP4 keeps the parameter sets in its header, not in the stream. The flag must be set before
  // opening, and the writer is configured after it, when they exist.
  encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", settings_.preset.c_str(), 0);
  av_dict_set(&options, "crf", std::to_string(settings_.crf).c_str(), 0);
  av_dict_set(&options, "profile", "high", 0);
  const int opened = avcodec_open2(encoder_.get(), codec, &options);
  // Freed before the check, which may throw.
  av_dict_free(&options);
  check(opened, settings_.output, "cannot start the H.264 encoder");
  writer_.configure_stream(output_index_, encoder_.get());
}

// Returns either the decoded frame itself or converted_, which the next conversion overwrites.
AVFrame* video_transcode::to_encoder_format(AVFrame* decoded) {
  const int width = encoder_->width;
  const int height = encoder_->height;
  const bool full_range = is_full_range(*decoded);
  // The common case: already 4:2:0 8-bit at the size wanted (an odd last
  // row or column is cropped, not scaled).
  if (decoded->format == encoder_format && !full_range && (decoded->width & ~1) == width &&
      (decoded->height & ~1) == height) {
    // Cropping only lowers the stated size; the rows stay where they are in memory.
    decoded->width = width;
    decoded->height = height;
    decoded->color_range = AVCOL_RANGE_MPEG;
    return decoded;
  }

  const AVPixelFormat source_format = without_full_range_alias(decoded->format);
  // The scaler is kept between pictures and rebuilt when the source's size, format or range
  // changes; the output side is fixed.
  if (!scaler_ || scaler_width_ != decoded->width || scaler_height_ != decoded->height ||
      scaler_format_ != decoded->format || scaler_range_ != static_cast<int>(full_range)) {
    const bool same_size = decoded->width == width && decoded->height == height;
    scaler_.reset(sws_getContext(decoded->width, decoded->height, source_format, width, height, encoder_format,
                                 same_size ? SWS_POINT : SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) {
      throw conversion_error(settings_.input, std::string("cannot convert its pictures from ") +
                                                  (av_get_pix_fmt_name(source_format) ? av_get_pix_fmt_name(source_format) : "?"));
    }
    const int* coefficients = sws_getCoefficients(swscale_colorspace(colorspace_));
    // The same matrix on both sides means only the range changes, from the source's to limited. 1
    // << 16 is 1.0 in fixed point, leaving contrast and saturation as they are.
    sws_setColorspaceDetails(scaler_.get(), coefficients, full_range ? 1 : 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    scaler_width_ = decoded->width;
    scaler_height_ = decoded->height;
    scaler_format_ = decoded->format;
    scaler_range_ = full_range;
  }

  // The encoder may still hold the last picture's buffer, so a new one is taken each time instead
  // of writing over it.
  av_frame_unref(converted_.get());
  converted_->format = encoder_format;
  converted_->width = width;
  converted_->height = height;
  check(av_frame_get_buffer(converted_.get(), 0), settings_.output, "cannot hold a picture");
  sws_scale(scaler_.get(), decoded->data, decoded->linesize, 0, decoded->height, converted_->data,
            converted_->linesize);
  // Copies the source's colour tags along with the rest, so the output's own are set after it.
  check(av_frame_copy_props(converted_.get(), decoded), settings_.output, "cannot hold a picture");
  converted_->color_range = AVCOL_RANGE_MPEG;
  converted_->colorspace = colorspace_;
  return converted_.get();
}

// One picture may yield no packet or several. EAGAIN means the encoder wants more pictures, EOF
// that it is drained after a null frame.
void video_transcode::encode(const AVFrame* frame) {
  check(avcodec_send_frame(encoder_.get(), frame), settings_.output, "cannot encode the video");
  for (;;) {
    const int received = avcodec_receive_packet(encoder_.get(), encoded_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
    check(received, settings_.output, "cannot encode the video");
    if (const auto found = durations_.find(encoded_->pts); found != durations_.end()) {
      encoded_->duration = found->second;
      durations_.erase(found);
    }
    writer_.write(encoded_.get(), output_index_, encoder_->time_base);
    av_packet_unref(encoded_.get());
  }
}

}  // namespace quorvel::converter
