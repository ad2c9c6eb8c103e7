#include "windows_command_line.hpp"

namespace quorvel {

std::wstring quote_windows_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  // Backslashes are literal unless a quote follows them: only then (and
  // before the closing quote) are they doubled.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t ch : argument) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(ch);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring windows_command_line(std::wstring_view program, std::span<const std::wstring> arguments) {
  // The program's own name is parsed by simpler rules: quotes, no escapes.
  // A Windows path never holds a quote, so plain quoting is exact.
  std::wstring line = L"\"";
  line.append(program);
  line.push_back(L'"');
  for (const auto& argument : arguments) {
    line.push_back(L' ');
    line.append(quote_windows_argument(argument));
  }
  return line;
}

}  // namespace quorvel
