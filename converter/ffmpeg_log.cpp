/*
 * Keeps FFmpeg's messages off the screen and remembers one of them: the first at warning level or
 * worse that comes from the watched demuxer. The callback has to be installed before a watch can
 * record anything. The state is global, so one watch at a time is supported.
 */
#include "ffmpeg_log.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace quorvel::converter {
namespace {

// Decoder threads log too, hence the lock.
std::mutex watch_lock;
const void* watched = nullptr;
std::string first_seen;

void on_message(void* source, int level, const char* format, va_list arguments) {
  // FFmpeg's more severe levels have lower numbers, so errors pass as well as warnings.
  if (level > AV_LOG_WARNING || source == nullptr) return;
  std::lock_guard<std::mutex> hold(watch_lock);
  if (source != watched || !first_seen.empty()) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  first_seen = text;
  while (!first_seen.empty() && (first_seen.back() == '\n' || first_seen.back() == ' ')) first_seen.pop_back();
}

}  // namespace

void silence_ffmpeg_log() { av_log_set_callback(on_message); }

demuxer_warning_watch::demuxer_warning_watch(const void* demuxer) {
  std::lock_guard<std::mutex> hold(watch_lock);
  watched = demuxer;
  first_seen.clear();
}

demuxer_warning_watch::~demuxer_warning_watch() {
  std::lock_guard<std::mutex> hold(watch_lock);
  watched = nullptr;
}

std::string demuxer_warning_watch::first_warning() const {
  std::lock_guard<std::mutex> hold(watch_lock);
  return first_seen;
}

}  // namespace quorvel::converter
