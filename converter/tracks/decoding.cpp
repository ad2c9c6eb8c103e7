/*
 * Builds the FFmpeg decoder context from the stream's parameters, at construction and again
 * whenever start_again has drained the old one. Failure at either moment throws the same
 * conversion_error.
 */
#include "decoding.hpp"

namespace quorvel::converter {

track_decoder::track_decoder(const AVStream* input, const native_string& file, const char* kind, int threads)
    : input_(input), file_(file), threads_(threads), failure_(std::string("cannot decode its ") + kind) {
  open();
}

void track_decoder::open() {
  const AVStream* input = input_;
  const native_string& file = file_;
  context_.reset();
  const AVCodec* codec = avcodec_find_decoder(input->codecpar->codec_id);
  if (codec != nullptr) {
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_) throw std::bad_alloc();
  }
  // With no decoder for the codec, context_ is still null here, so that case ends in the same
  // error as a failed open.
  bool opened = context_ && avcodec_parameters_to_context(context_.get(), input->codecpar) >= 0;
  if (opened) {
    context_->pkt_timebase = input->time_base;
    context_->thread_count = threads_;
    context_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    opened = avcodec_open2(context_.get(), codec, nullptr) >= 0;
  }
  if (!opened) throw conversion_error(file, failure_ + " (" + avcodec_get_name(input->codecpar->codec_id) + ")");
}

}  // namespace quorvel::converter
