#include "video_transcode.hpp"

#include "h264_reorder.hpp"
#include "picture_fit.hpp"
#include "picture_colour.hpp"
#include "thread_budget.hpp"
#include "x264_choice.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace quorvel::converter {
namespace {

constexpr AVPixelFormat encoder_format = AV_PIX_FMT_YUV420P;
constexpr int max_reorder_depth = 16;  // H.264 holds back no more pictures
// Seeking decodes from the keyframe before: at most this much presentation
// time, whatever the picture rate (x264 counts pictures, and a still lesson
// makes few).
constexpr int keyframe_gap_seconds = 10;

AVPixelFormat without_full_range_alias(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

// The picture's shape on screen: the container's pixel shape first (it is
// what players go by), else the codec's, else square.
AVRational display_sample_aspect(const AVStream* input, AVFrame* frame) {
  const AVRational aspect = av_guess_sample_aspect_ratio(nullptr, const_cast<AVStream*>(input), frame);
  return aspect.num > 0 && aspect.den > 0 ? aspect : AVRational{1, 1};
}

// Square pixels at the stored height (or width, for tall pixels), so that
// no detail is lost. False for an absurd shape, which keeps the stored size.
bool square_pixel_size(int& width, int& height, AVRational aspect) {
  constexpr std::int64_t largest = 16384;
  std::int64_t w = width, h = height;
  if (av_cmp_q(aspect, AVRational{1, 1}) > 0) {
    w = av_rescale(width, aspect.num, aspect.den);
  } else {
    h = av_rescale(height, aspect.den, aspect.num);
  }
  if (w > largest || h > largest) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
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

// FFmpeg 5.1's swscale takes same-format YUV for a plain copy unless the
// ranges are set before the context is initialised: sws_setColorspaceDetails
// afterwards does not turn the copy into a conversion.
scaler make_scaler(const AVFrame& source, AVPixelFormat source_format, bool full_range, int width, int height,
                   AVColorSpace matrix) {
  scaler made(sws_alloc_context());
  if (!made) throw std::bad_alloc();
  const bool same_size = source.width == width && source.height == height;
  const std::pair<const char*, std::int64_t> options[] = {
      {"srcw", source.width}, {"srch", source.height}, {"src_format", source_format}, {"src_range", full_range},
      {"dstw", width},        {"dsth", height},        {"dst_format", encoder_format}, {"dst_range", 0},
      {"sws_flags", same_size ? SWS_POINT : SWS_BICUBIC},
  };
  for (const auto& [name, value] : options) {
    if (av_opt_set_int(made.get(), name, value, 0) < 0) return {};
  }
  if (sws_init_context(made.get(), nullptr, nullptr) < 0) return {};
  // The matrix counts where the source is RGB.
  const int* coefficients = sws_getCoefficients(swscale_colorspace(matrix));
  if (sws_setColorspaceDetails(made.get(), coefficients, full_range, coefficients, 0, 0, 1 << 16, 1 << 16) < 0) {
    return {};
  }
  return made;
}

// Gives the waiting pictures (in decode order) their decode times as soon as
// they can be, and writes each once how long it is shown is known.
void write_timed(decode_times& times, std::deque<packet_ptr>& waiting, std::deque<packet_ptr>& timed, bool draining,
                 mp4_writer& writer, int index, AVRational time_base) {
  while (times.ready(draining)) {
    packet_ptr packet = std::move(waiting.front());
    waiting.pop_front();
    const decode_times::times given = times.next();
    packet->pts = given.pts;
    packet->dts = given.dts;
    timed.push_back(std::move(packet));
  }
  const bool all_timed = draining && waiting.empty();
  while (!timed.empty()) {
    AVPacket* packet = timed.front().get();
    const auto shown = times.shown_for({packet->pts, packet->dts}, packet->duration, all_timed);
    if (!shown) return;
    packet->duration = *shown;
    writer.write(packet, index, time_base);
    timed.pop_front();
  }
}

}  // namespace

bool can_copy_video(const AVStream* input) {
  const AVCodecParameters* parameters = input->codecpar;
  if (parameters->codec_id != AV_CODEC_ID_H264) return false;
  const bool four_two_zero_8bit =
      parameters->format == AV_PIX_FMT_YUV420P || parameters->format == AV_PIX_FMT_YUVJ420P;
  const bool plain_profile = parameters->profile != FF_PROFILE_H264_HIGH_10 &&
                             parameters->profile != FF_PROFILE_H264_HIGH_422 &&
                             parameters->profile != FF_PROFILE_H264_HIGH_444_PREDICTIVE;
  // Some players take the pixel shape from the stream alone: one that only
  // the container gives is made square by re-encoding.
  const AVRational container = input->sample_aspect_ratio;
  const AVRational stream = parameters->sample_aspect_ratio.num > 0 ? parameters->sample_aspect_ratio : AVRational{1, 1};
  const bool shape_in_stream = container.num <= 0 || container.den <= 0 || av_cmp_q(container, stream) == 0;
  return four_two_zero_8bit && plain_profile && shape_in_stream && parameters->width > 0 && parameters->height > 0;
}

video_copy::video_copy(const AVStream* input, mp4_writer& writer, int output_index, std::int64_t last_lasts)
    : input_(input),
      writer_(writer),
      output_index_(output_index),
      last_lasts_(av_rescale_q(last_lasts, AVRational{1, AV_TIME_BASE}, input->time_base)) {
  writer_.configure_stream(output_index_, input->codecpar, input->time_base, display_sample_aspect(input, nullptr));
  const AVCodecParameters* parameters = input->codecpar;
  if (parameters->extradata_size > 0) {
    // Unreadable parameter sets promise nothing: the deepest H.264 allows.
    times_.emplace(h264_reorder_depth(parameters->extradata, static_cast<std::size_t>(parameters->extradata_size))
                       .value_or(max_reorder_depth),
                   last_lasts_);
  }
}

void video_copy::send(AVPacket* packet) {
  if (!presented_.started() && !(packet->flags & AV_PKT_FLAG_KEY)) {
    ++skipped_at_start_;  // no picture before the first keyframe can be shown
    return;
  }
  // Browsers' recordings carry their parameter sets in the stream only.
  if (!times_) {
    times_.emplace(h264_reorder_depth(packet->data, static_cast<std::size_t>(packet->size)).value_or(max_reorder_depth),
                   last_lasts_);
  }
  const std::int64_t stamped = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  packet->pts = presented_.next(stamped != AV_NOPTS_VALUE ? std::optional{stamped} : std::nullopt);
  times_->add(packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0);
  auto held = make_packet();
  av_packet_move_ref(held.get(), packet);
  waiting_.push_back(std::move(held));
  release(false);
}

void video_copy::finish() {
  if (times_) release(true);
  writer_.end_stream(output_index_);
}

void video_copy::release(bool draining) {
  write_timed(*times_, waiting_, timed_, draining, writer_, output_index_, input_->time_base);
}

video_transcode::video_transcode(const AVStream* input, const conversion_settings& settings, mp4_writer& writer,
                                 int output_index, double opening_rate, std::shared_future<double> opening_changed,
                                 std::int64_t last_lasts,
                                 pipeline& shared)
    : input_(input),
      settings_(settings),
      opening_rate_(opening_rate),
      opening_changed_(std::move(opening_changed)),
      last_lasts_(last_lasts),
      writer_(writer),
      output_index_(output_index),
      decoder_(input, settings.input, "video", plan_threads(settings).decoder),
      // Two pictures wait: enough to keep x264 fed, few for the memory.
      encoding_(shared, {plan_threads(settings).stages ? 1 : 0, 2}, [this](frame_ptr& frame) { handle(frame.get()); }) {}

void video_transcode::send(const AVPacket* packet) {
  decoder_.send(packet, [this](AVFrame* frame) {
    frame_ptr decoded = make_frame();
    av_frame_move_ref(decoded.get(), frame);
    encoding_.push(std::move(decoded));
  });
}

void video_transcode::finish() {
  send(nullptr);
  // Every picture encoded; x264 is this thread's from here.
  encoding_.close();
  if (!encoder_) throw conversion_error(settings_.input, "its video track holds no picture that can be decoded");
  encode(nullptr);
  write_encoded(true);
  writer_.end_stream(output_index_);
}

void video_transcode::handle(AVFrame* decoded) {
  if (!encoder_) open_encoder(*decoded);

  const std::int64_t stamped = decoded->best_effort_timestamp;
  const std::int64_t pts = presented_.next(stamped != AV_NOPTS_VALUE ? std::optional{stamped} : std::nullopt);

  AVFrame* picture = to_encoder_format(decoded);
  picture->pts = pts;
  const bool keyframe_due = last_keyframe_ != AV_NOPTS_VALUE && pts - last_keyframe_ >= keyframe_gap_;
  picture->pict_type = keyframe_due ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (keyframe_due || last_keyframe_ == AV_NOPTS_VALUE) last_keyframe_ = pts;
  const std::int64_t duration = decoded->pkt_duration > 0 ? decoded->pkt_duration : presented_.step();
  durations_[pts] = duration;
  encode(picture);
}

void video_transcode::open_encoder(const AVFrame& first) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) throw conversion_error(settings_.output, "this build has no H.264 encoder (libx264)");
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) throw std::bad_alloc();

  colour_ = colour_of(*input_->codecpar, first);
  int width = first.width, height = first.height;
  const AVRational aspect = display_sample_aspect(input_, const_cast<AVFrame*>(&first));
  const bool square = square_pixel_size(width, height, aspect);
  encoder_->width = std::max(2, width & ~1);
  encoder_->height = std::max(2, height & ~1);
  encoder_->pix_fmt = encoder_format;
  encoder_->time_base = input_->time_base;
  // The rate only guides x264's level choice; timestamps stay variable.
  const AVRational rate = av_guess_frame_rate(nullptr, const_cast<AVStream*>(input_), nullptr);
  encoder_->framerate = rate.num > 0 && rate.den > 0 && av_q2d(rate) <= 240 ? rate : AVRational{30, 1};
  // x264 places keyframes at scene changes and, by its count of pictures,
  // about as often as the time limit at the nominal rate; pictures that come
  // more sparsely get one forced when the time is up.
  keyframe_gap_ = av_rescale_q(keyframe_gap_seconds, AVRational{1, 1}, encoder_->time_base);
  encoder_->gop_size = static_cast<int>(std::lround(keyframe_gap_seconds * av_q2d(encoder_->framerate)));
  encoder_->sample_aspect_ratio = square ? AVRational{1, 1} : aspect;
  // Full range is converted, the matrix kept: x264 and the MP4 carry both.
  encoder_->color_range = AVCOL_RANGE_MPEG;
  encoder_->colorspace = colour_.matrix;
  encoder_->color_primaries = colour_.primaries;
  encoder_->color_trc = colour_.transfer;
  encoder_->thread_count = plan_threads(settings_).encoder;
  const x264_choice chosen = choose_x264({opening_rate_, opening_changed_.get()}, settings_.preset, settings_.crf);
  if (chosen.references > 0) encoder_->refs = chosen.references;
  encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", chosen.preset.c_str(), 0);
  av_dict_set(&options, "crf", std::to_string(chosen.crf).c_str(), 0);
  av_dict_set(&options, "profile", "high", 0);
  const int opened = avcodec_open2(encoder_.get(), codec, &options);
  av_dict_free(&options);
  check(opened, settings_.output, "cannot start the H.264 encoder");
  times_.emplace(encoder_->has_b_frames, av_rescale_q(last_lasts_, AVRational{1, AV_TIME_BASE}, encoder_->time_base));
  writer_.configure_stream(output_index_, encoder_.get());
}

AVFrame* video_transcode::to_encoder_format(AVFrame* decoded) {
  const int width = encoder_->width;
  const int height = encoder_->height;
  const bool full_range = colour_of(*input_->codecpar, *decoded).full_range;
  int shown_width = decoded->width, shown_height = decoded->height;
  square_pixel_size(shown_width, shown_height, display_sample_aspect(input_, decoded));
  const picture_area area = fit_inside(width, height, shown_width, shown_height);
  const bool fills = area == picture_area{0, 0, width, height};
  // The common case: already 4:2:0 8-bit at the size wanted (an odd last
  // row or column is cropped, not scaled).
  if (fills && decoded->format == encoder_format && !full_range && (decoded->width & ~1) == width &&
      (decoded->height & ~1) == height) {
    decoded->width = width;
    decoded->height = height;
    decoded->color_range = AVCOL_RANGE_MPEG;
    return decoded;
  }

  const AVPixelFormat source_format = without_full_range_alias(decoded->format);
  if (!scaler_ || scaler_width_ != decoded->width || scaler_height_ != decoded->height ||
      scaler_format_ != decoded->format || scaler_range_ != static_cast<int>(full_range) || scaler_area_ != area) {
    scaler_ = make_scaler(*decoded, source_format, full_range, area.width, area.height, colour_.matrix);
    if (!scaler_) {
      throw conversion_error(settings_.input, std::string("cannot convert its pictures from ") +
                                                  (av_get_pix_fmt_name(source_format) ? av_get_pix_fmt_name(source_format) : "?"));
    }
    scaler_width_ = decoded->width;
    scaler_height_ = decoded->height;
    scaler_format_ = decoded->format;
    scaler_range_ = full_range;
    scaler_area_ = area;
  }

  av_frame_unref(converted_.get());
  converted_->format = encoder_format;
  converted_->width = width;
  converted_->height = height;
  check(av_frame_get_buffer(converted_.get(), 0), settings_.output, "cannot hold a picture");
  if (fills) {
    sws_scale(scaler_.get(), decoded->data, decoded->linesize, 0, decoded->height, converted_->data,
              converted_->linesize);
  } else {
    fit_into_converted(decoded, area);
  }
  check(av_frame_copy_props(converted_.get(), decoded), settings_.output, "cannot hold a picture");
  converted_->color_range = AVCOL_RANGE_MPEG;
  converted_->colorspace = colour_.matrix;
  return converted_.get();
}

// Scaled apart and copied in: swscale writing straight into the middle of a
// picture would write from unaligned rows. The picture scaled apart never
// leaves here, so its buffer serves every picture of its size.
void video_transcode::fit_into_converted(const AVFrame* decoded, const picture_area& area) {
  if (fitted_->width != area.width || fitted_->height != area.height) {
    av_frame_unref(fitted_.get());
    fitted_->format = encoder_format;
    fitted_->width = area.width;
    fitted_->height = area.height;
    check(av_frame_get_buffer(fitted_.get(), 0), settings_.output, "cannot hold a picture");
  }
  sws_scale(scaler_.get(), decoded->data, decoded->linesize, 0, decoded->height, fitted_->data, fitted_->linesize);

  ptrdiff_t linesizes[4] = {};
  for (int plane = 0; plane < 4; ++plane) linesizes[plane] = converted_->linesize[plane];
  check(av_image_fill_black(converted_->data, linesizes, encoder_format, AVCOL_RANGE_MPEG, converted_->width,
                            converted_->height),
        settings_.output, "cannot hold a picture");
  for (int plane = 0; plane < 3; ++plane) {
    const int shift = plane == 0 ? 0 : 1;  // 4:2:0: chroma at half size both ways
    std::uint8_t* to = converted_->data[plane] + static_cast<std::ptrdiff_t>(area.y >> shift) * converted_->linesize[plane] +
                       (area.x >> shift);
    av_image_copy_plane(to, converted_->linesize[plane], fitted_->data[plane], fitted_->linesize[plane],
                        area.width >> shift, area.height >> shift);
  }
}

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
    const bool keyframe = (encoded_->flags & AV_PKT_FLAG_KEY) != 0;
    if (keyframe) last_keyframe_ = std::max(last_keyframe_, encoded_->pts);  // x264's own choice
    times_->add(encoded_->pts, keyframe);
    auto held = make_packet();
    av_packet_move_ref(held.get(), encoded_.get());
    encoded_waiting_.push_back(std::move(held));
    write_encoded(false);
  }
}

void video_transcode::write_encoded(bool draining) {
  write_timed(*times_, encoded_waiting_, timed_, draining, writer_, output_index_, encoder_->time_base);
}

}  // namespace quorvel::converter
