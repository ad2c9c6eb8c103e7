/*
 * Serves FFmpeg's I/O callbacks from a partial_file. A context gets its own cursor as its opaque
 * pointer, so the writer and the second pass's reader keep separate positions over one handle.
 * attach installs the writing context and the hooks that open and close readers. Callbacks answer
 * with FFmpeg error codes, while failed keeps the first system error for error().
 */
#include "partial_file_io.hpp"

#include <cerrno>
#include <cstddef>
#include <new>
#include <span>

#include "interrupts.hpp"

namespace quorvel::converter {
namespace {

constexpr int buffer_size = 64 * 1024;

}  // namespace

// writer_ is declared before context_, so the cursor exists when its address is stored here and
// outlives the context.
partial_file_io::partial_file_io(partial_file& file) : file_(file), context_(make_context(writer_, true)) {}

void partial_file_io::attach(AVFormatContext* output) {
  output->pb = context_.get();
  output->flags |= AVFMT_FLAG_CUSTOM_IO;
  output->opaque = this;
  output->io_open = open_for_reading;
  output->io_close2 = close_reading;
}

io_context partial_file_io::make_context(cursor& at, bool writing) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
  if (buffer == nullptr) throw std::bad_alloc();
  AVIOContext* context = avio_alloc_context(buffer, buffer_size, writing ? 1 : 0, &at, writing ? nullptr : read_packet,
                                            writing ? write_packet : nullptr, seek);
  // The context takes over the buffer only on success; until then it has to be freed here.
  if (context == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  return io_context(context);
}

// A full disk on POSIX goes back as AVERROR(ENOSPC), on Windows as AVERROR(EIO); error_ keeps the
// exact code either way.
int partial_file_io::failed(const std::error_code& error) {
  if (!error_) error_ = error;
  // POSIX gives errno values; Windows' own codes mean nothing to FFmpeg.
  return error.category() == std::generic_category() ? AVERROR(error.value()) : AVERROR(EIO);
}

int partial_file_io::write_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto& at = *static_cast<cursor*>(opaque);
  if (pending_interrupt() != 0) return AVERROR_EXIT;
  std::error_code error;
  // write_at stops short only on an error, so the position advances by what was really written,
  // and success means the whole size.
  at.position += static_cast<std::int64_t>(at.io->file_.write_at(
      at.position, std::span(reinterpret_cast<const std::byte*>(buffer), static_cast<std::size_t>(size)), error));
  return error ? at.io->failed(error) : size;
}

int partial_file_io::read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto& at = *static_cast<cursor*>(opaque);
  if (pending_interrupt() != 0) return AVERROR_EXIT;
  std::error_code error;
  const std::size_t count = at.io->file_.read_at(
      at.position, std::span(reinterpret_cast<std::byte*>(buffer), static_cast<std::size_t>(size)), error);
  if (error) return at.io->failed(error);
  if (count == 0) return AVERROR_EOF;
  at.position += static_cast<std::int64_t>(count);
  return static_cast<int>(count);
}

// Moves only the cursor. In a file of 1000 bytes, SEEK_END with -8 gives 992, while AVSEEK_SIZE
// returns 1000 and moves nothing. AVSEEK_FORCE is a flag mixed into whence, so it is stripped
// before comparing.
std::int64_t partial_file_io::seek(void* opaque, std::int64_t offset, int whence) {
  auto& at = *static_cast<cursor*>(opaque);
  whence &= ~AVSEEK_FORCE;
  std::int64_t base = 0;
  if (whence == AVSEEK_SIZE || whence == SEEK_END) {
    std::error_code error;
    base = at.io->file_.size(error);
    if (error) return at.io->failed(error);
    if (whence == AVSEEK_SIZE) return base;
  } else if (whence == SEEK_CUR) {
    base = at.position;
  } else if (whence != SEEK_SET) {
    return AVERROR(EINVAL);
  }
  if (base + offset < 0) return AVERROR(EINVAL);
  at.position = base + offset;
  return at.position;
}

int partial_file_io::open_for_reading(AVFormatContext* output, AVIOContext** context, const char*, int flags,
                                      AVDictionary**) {
  // Only the second pass asks, to read back what was written.
  if (flags & AVIO_FLAG_WRITE) return AVERROR(EPERM);
  auto* io = static_cast<partial_file_io*>(output->opaque);
  // FFmpeg is C, so no exception may pass through it. The new cursor starts at 0, and release
  // hands the context to FFmpeg until close_reading takes it back.
  try {
    *context = io->make_context(io->readers_.emplace_back(cursor{io}), false).release();
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  return 0;
}

int partial_file_io::close_reading(AVFormatContext*, AVIOContext* context) {
  const io_context closing(context);  // its cursor stays until the writer's goes
  return 0;
}

}  // namespace quorvel::converter
