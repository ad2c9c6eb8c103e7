#pragma once

#include <cstdint>
#include <list>
#include <system_error>

#include "ffmpeg_support.hpp"
#include "partial_file.hpp"

namespace quorvel::converter {

// FFmpeg reads and writes an output only through its partial file's own
// claimed handle: the muxer's I/O context, and the reading one its second
// pass (moving the index to the front) asks for instead of reopening the
// file by name. Every read and write stops with AVERROR_EXIT once an
// interrupt has arrived, so a long second pass stops too.
class partial_file_io {
 public:
  explicit partial_file_io(partial_file& file);
  partial_file_io(const partial_file_io&) = delete;
  partial_file_io& operator=(const partial_file_io&) = delete;

  // Makes `output` write through the file; this must outlive it.
  void attach(AVFormatContext* output);

  // The file's first failure with the system's reason; FFmpeg passes some
  // on only as a number and swallows others (a failed read in the second
  // pass). Empty while none.
  const std::error_code& error() const { return error_; }

 private:
  struct cursor {
    partial_file_io* io;
    std::int64_t position = 0;
  };
  static int write_packet(void* opaque, std::uint8_t* buffer, int size);
  static int read_packet(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
  static int open_for_reading(AVFormatContext* output, AVIOContext** context, const char* url, int flags,
                              AVDictionary** options);
  static int close_reading(AVFormatContext* output, AVIOContext* context);

  io_context make_context(cursor& at, bool writing);
  int failed(const std::error_code& error);

  partial_file& file_;
  std::error_code error_;
  cursor writer_{this};
  std::list<cursor> readers_;  // stay put while FFmpeg holds them
  io_context context_;
};

}  // namespace quorvel::converter
