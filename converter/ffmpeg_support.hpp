#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <stdexcept>
#include <string>

#include "native_text.hpp"

namespace quorvel::converter {

// A failure the user can meet: the file it concerns and, in words, why.
class conversion_error : public std::runtime_error {
 public:
  conversion_error(native_string file, const std::string& reason) : std::runtime_error(reason), file_(std::move(file)) {}
  const native_string& file() const { return file_; }

 private:
  native_string file_;
};

// av_err2str is a C compound literal; this is its C++ counterpart.
std::string av_error_text(int error);

// Throws conversion_error(file, "<what>: <FFmpeg's reason>") when `result` < 0.
int check(int result, const native_string& file, const std::string& what);

struct input_format_closer {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct output_format_closer {
  void operator()(AVFormatContext* context) const {
    // A context of the caller's own (custom I/O) is the caller's to free.
    if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE) && !(context->flags & AVFMT_FLAG_CUSTOM_IO)) {
      avio_closep(&context->pb);
    }
    avformat_free_context(context);
  }
};
// An I/O context over the caller's own callbacks: its buffer (which FFmpeg
// may have replaced) goes first.
struct io_context_freer {
  void operator()(AVIOContext* context) const {
    av_freep(&context->buffer);
    avio_context_free(&context);
  }
};
struct codec_context_freer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct frame_freer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct packet_freer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct scaler_freer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct resampler_freer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct audio_fifo_freer {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using input_format = std::unique_ptr<AVFormatContext, input_format_closer>;
using output_format = std::unique_ptr<AVFormatContext, output_format_closer>;
using io_context = std::unique_ptr<AVIOContext, io_context_freer>;
using codec_context = std::unique_ptr<AVCodecContext, codec_context_freer>;
using frame_ptr = std::unique_ptr<AVFrame, frame_freer>;
using packet_ptr = std::unique_ptr<AVPacket, packet_freer>;
using scaler = std::unique_ptr<SwsContext, scaler_freer>;
using resampler = std::unique_ptr<SwrContext, resampler_freer>;
using audio_fifo = std::unique_ptr<AVAudioFifo, audio_fifo_freer>;

frame_ptr make_frame();
packet_ptr make_packet();

}  // namespace quorvel::converter
