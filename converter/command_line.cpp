/*
 * Turns the arguments into a parsed_command_line, without reading the environment or the file
 * system itself. Options are taken from left to right, and the first mistake or request for help
 * or the version ends the parse at once. The result counts as a conversion only after both paths
 * have been found; the settings keep their defaults wherever no option was given.
 */
#include "command_line.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <optional>

namespace quorvel::converter {
namespace {

// The error text for --preset spells these names out again, so a change here has to be made there
// too.
constexpr std::array<std::string_view, 9> x264_presets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                          "medium",    "slow",      "slower",   "veryslow"};

// Option names and their values of interest are ASCII; anything else is not.
std::optional<std::string> ascii(const native_string& text) {
  std::string out;
  for (auto ch : text) {
    // Where char is signed, a byte above 0x7f is negative; the cast turns it into a huge number,
    // so it is refused as well.
    if (static_cast<unsigned long>(ch) > 0x7f) return std::nullopt;
    out.push_back(static_cast<char>(ch));
  }
  return out;
}

std::optional<int> whole_number(const std::string& text, int low, int high) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be used up: "23.5" stops at the point and is refused, as are "+5", " 5"
  // and a number too large for int.
  if (error != std::errc() || end != text.data() + text.size() || number < low || number > high) return std::nullopt;
  return number;
}

// Shared by the error for --threads and the warning for the environment variable, so both name the
// same limit.
const std::string threads_range = "a whole number from 0 (one per core) to " + std::to_string(max_threads);

// Only the text is set, because a new parsed_command_line already has the usage_error action.
parsed_command_line usage_error(std::string problem) {
  parsed_command_line parsed;
  parsed.problem = std::move(problem);
  return parsed;
}

parsed_command_line just(parsed_command_line::action what) {
  parsed_command_line parsed;
  parsed.what = what;
  return parsed;
}

}  // namespace

parsed_command_line parse_command_line(std::span<const native_string> arguments,
                                       const std::optional<std::string>& threads_variable_value) {
  parsed_command_line parsed;
  bool threads_given = false;
  std::optional<native_string> input, output;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // A non-ASCII argument becomes "?", which matches no option and is reported as unknown.
    const std::string option = ascii(arguments[i]).value_or("?");
    // Checked only where an option is expected: in "-i -h" the "-h" is the input's name. A mistake
    // further left is reported before help is reached.
    if (option == "-h" || option == "--help") return just(parsed_command_line::action::help);
    if (option == "--version") return just(parsed_command_line::action::version);
    const bool takes_value =
        option == "-i" || option == "-o" || option == "--crf" || option == "--preset" || option == "--threads";
    if (!takes_value) return usage_error("unknown argument '" + option + "'");
    // Checked before the index moves on, so the last argument is never read past.
    if (i + 1 >= arguments.size()) return usage_error(option + " needs a value");
    const native_string& value = arguments[++i];  // taken verbatim, even when it starts with '-'
    if (option == "-i" || option == "-o") {
      auto& slot = option == "-i" ? input : output;
      // Only the two paths refuse a repeat; for --crf, --preset and --threads the last value wins.
      if (slot) return usage_error(option + " given twice");
      slot = value;
    } else if (option == "--crf") {
      // Left unset without the option, which lets the later choice by kind of recording tell a
      // chosen 23 from no choice.
      const auto crf = whole_number(ascii(value).value_or(""), 0, 51);
      if (!crf) return usage_error("--crf takes a whole number from 0 to 51");
      parsed.settings.crf = *crf;
    } else if (option == "--threads") {
      const auto threads = whole_number(ascii(value).value_or(""), 0, max_threads);
      if (!threads) return usage_error("--threads takes " + threads_range);
      parsed.settings.threads = *threads;
      // Remembered separately, since "--threads 0" stores the same number as the default and must
      // still override the variable.
      threads_given = true;
    } else {
      const auto text = ascii(value).value_or("");
      if (std::find(x264_presets.begin(), x264_presets.end(), text) == x264_presets.end()) {
        return usage_error("--preset takes one of ultrafast, superfast, veryfast, faster, fast, medium, slow, "
                           "slower, veryslow");
      }
      parsed.settings.preset = text;
    }
  }
  if (!input) return usage_error("-i INPUT is missing");
  if (!output) return usage_error("-o OUTPUT is missing");
  // Reached only when the arguments themselves are in order, so a usage error never comes with a
  // warning about the variable.
  if (!threads_given && threads_variable_value) {
    if (const auto threads = whole_number(*threads_variable_value, 0, max_threads)) {
      parsed.settings.threads = *threads;
    } else {
      // The thread count keeps its default of 0 and the conversion goes ahead.
      parsed.warning = std::string(threads_variable) + " takes " + threads_range + "; ignoring it";
    }
  }
  parsed.what = parsed_command_line::action::convert;
  parsed.settings.input = *input;
  parsed.settings.output = *output;
  return parsed;
}

// The limits and defaults are written out by hand here, so they have to be kept in step with the
// parser and conversion_settings.
std::string usage_text() {
  return "Usage: hb.exe -i INPUT -o OUTPUT [--crf N] [--preset NAME] [--threads N]\n"
         "Converts a WebM (or Matroska) video into an MP4 that plays everywhere:\n"
         "H.264 video (copied when it already is 8-bit 4:2:0 H.264) and AAC-LC audio.\n"
         "\n"
         "  -i INPUT       the video to read (never changed)\n"
         "  -o OUTPUT      the MP4 to write; it appears only once complete\n"
         "  --crf N        H.264 quality, 0 (best) to 51; default 23, or 23.5 for a\n"
         "                 recording that has pictures only when something changed,\n"
         "                 or 24 for one whose pictures mostly stay as they were\n"
         "  --preset NAME  x264 speed preset, ultrafast to veryslow; default veryfast\n"
         "  --threads N    decoder and encoder threads, 0 for one per core (the default,\n"
         "                 also taken from QUORVEL_THREADS); 32-bit builds use at most 4\n"
         "  -h, --help     this text\n"
         "  --version      the version\n"
         "\n"
         "Exit status: 0 when a complete MP4 stands at OUTPUT, 1 when the conversion failed,\n"
         "2 for a usage error.\n";
}

}  // namespace quorvel::converter
