// Mutated media through the whole demux-decode-encode path, in process. A
// failure must be a conversion_error, never a crash, and never leave a file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ffmpeg_log.hpp"
#include "ffmpeg_support.hpp"
#include "progress_meter.hpp"
#include "transcode.hpp"

namespace fs = std::filesystem;
using namespace quorvel::converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = [] {
    silence_ffmpeg_log();
    return fs::temp_directory_path() / ("quorvel-fuzz-" + std::to_string(getpid()));
  }();
  // Made and removed for each input, so that none stays when the run ends.
  fs::create_directories(folder);
  const fs::path input = folder / "input.webm";
  const fs::path output = folder / "output.mp4";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  conversion_settings settings;
  settings.input = input.native();
  settings.output = output.native();
  settings.preset = "ultrafast";
  progress_meter progress(false);
  try {
    convert(settings, progress);
  } catch (const conversion_error&) {
    if (fs::exists(output)) std::abort();  // a failure leaves nothing behind
  }
  fs::remove(output);
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != input) std::abort();  // no partial file survives
  }
  fs::remove_all(folder);
  return 0;
}
