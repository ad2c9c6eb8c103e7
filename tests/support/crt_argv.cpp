/*
 * Splits a Windows command line into arguments in one pass, with `at` moving forward over the
 * line. The program name is read first by simpler rules, then the remaining arguments, where
 * backslashes matter just before a quote.
 */
#include "crt_argv.hpp"

namespace quorvel::testing {
namespace {

bool is_blank(wchar_t ch) { return ch == L' ' || ch == L'\t'; }

}  // namespace

std::vector<std::wstring> parse_crt_command_line(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  std::size_t at = 0;

  // The program name: up to the closing quote if quoted, else to a blank.
  std::wstring program;
  // Backslashes are ordinary characters in the program name, so a quoted folder ending in one does
  // not escape the closing quote.
  if (at < line.size() && line[at] == L'"') {
    for (++at; at < line.size() && line[at] != L'"'; ++at) program.push_back(line[at]);
    if (at < line.size()) ++at;
  } else {
    for (; at < line.size() && !is_blank(line[at]); ++at) program.push_back(line[at]);
  }
  arguments.push_back(program);

  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at >= line.size()) break;
    std::wstring argument;
    bool quoted = false;
    while (at < line.size() && (quoted || !is_blank(line[at]))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == L'\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == L'"') {
        // Three backslashes and a quote give one backslash and a literal quote; two and a quote
        // give one backslash, and the quote opens or closes quoting.
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument.push_back(L'"');
        } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          argument.push_back(L'"');  // "" inside quotes is one literal quote
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(backslashes, L'\\');
        if (at < line.size() && (quoted || !is_blank(line[at]))) argument.push_back(line[at++]);
      }
    }
    // Reached for "" as well, so an empty quoted argument is kept.
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace quorvel::testing
