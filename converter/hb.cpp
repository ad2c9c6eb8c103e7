// The converter: hb.exe -i INPUT -o OUTPUT

#include <cstdio>
#include <new>
#include <system_error>
#include <vector>

#include "command_line.hpp"
#include "console.hpp"
#include "ffmpeg_log.hpp"
#include "ffmpeg_support.hpp"
#include "interrupts.hpp"
#include "process_environment.hpp"
#include "transcode.hpp"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
}

namespace quorvel::converter {
namespace {

// Turns the arguments into one action and its result into the exit code: 0 for success, 1 for a
// failed conversion, 2 for a bad command line. Control goes from the entry point through
// run_guarded to run, which answers help and version on standard output or sets up the process and
// converts. Messages go to standard error through say, except in run_guarded, which writes plain
// bytes.
enum exit_code : int { converted = 0, failed = 1, usage = 2 };

void say(const native_string& line) { write_line(output_stream::standard_error, native_from_ascii("hb.exe: ") + line); }

int run(const std::vector<native_string>& arguments) {
  const auto parsed = parse_command_line(arguments, environment_variable(threads_variable));
  switch (parsed.what) {
    case parsed_command_line::action::help:
      std::fputs(usage_text().c_str(), stdout);
      return converted;
    case parsed_command_line::action::version:
      std::printf("hb.exe (quorvel) %s, libavformat %s, libavcodec %s\n", QUORVEL_VERSION,
                  AV_STRINGIFY(LIBAVFORMAT_VERSION), AV_STRINGIFY(LIBAVCODEC_VERSION));
      return converted;
    case parsed_command_line::action::usage_error:
      say(native_from_utf8(parsed.problem + " (see hb.exe --help)"));
      return usage;
    case parsed_command_line::action::convert:
      break;
  }

  if (!parsed.warning.empty()) say(native_from_utf8(parsed.warning));
  const auto& settings = parsed.settings;
  // Comes before convert, so a signal during the work raises a flag and leaves time for cleanup.
  install_interrupt_handlers();
  prepare_memory_for_threads();
  silence_ffmpeg_log();
  progress_meter progress(standard_error_is_terminal());
  try {
    // Inside the try because it can throw std::system_error, and ahead of convert because on POSIX
    // threads started later inherit the signal mask it sets.
    end_with_launcher();
    const auto report = convert(settings, progress);
    if (const std::string note = conversion_note(report); !note.empty()) say(settings.input + native_from_utf8(": " + note));
    return converted;
  } catch (const conversion_interrupted& stop) {
    progress.finish();
    say(settings.output + native_from_ascii(": interrupted; nothing was written"));
    // Never returns, so an interrupt does not reach the exit code below: on POSIX, SIGINT (2) is
    // raised again with its default action, with exit code 130 as the fallback.
    end_as_interrupted(stop.interrupt);
  } catch (const conversion_error& error) {
    progress.finish();
    say(error.file() + native_from_utf8(std::string(": ") + error.what()));
  } catch (const std::system_error& error) {
    progress.finish();
    say(native_from_utf8(error.what()));
  } catch (const std::bad_alloc&) {
    progress.finish();
    say(settings.input + native_from_ascii(": out of memory"));
  }
  return failed;
}

// Whatever else goes wrong (a path that is not valid Unicode text, say) ends
// as one line and a failure; unwinding to here removes any partial file.
int run_guarded(const std::vector<native_string>& arguments) {
  // Also catches what run's own handlers throw while building a message, since handlers of the
  // same try do not cover each other.
  try {
    return run(arguments);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hb.exe: %s\n", error.what());
  } catch (...) {
    std::fputs("hb.exe: unexpected failure\n", stderr);
  }
  return failed;
}

}  // namespace
}  // namespace quorvel::converter

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) { return quorvel::converter::run_guarded({argv + 1, argv + argc}); }
#else
// Skips the program name: "hb.exe -i a -o b" passes four strings.
int main(int argc, char* argv[]) { return quorvel::converter::run_guarded({argv + 1, argv + argc}); }
#endif
