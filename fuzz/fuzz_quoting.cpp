// Any vector of strings, quoted into a Windows command line, parses back to
// the same vector under the C runtime's rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crt_argv.hpp"
#include "windows_command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> arguments(1);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(unit);
    }
  }
  const std::wstring program = L"C:\\Program Files\\quorvel\\libexec\\quorvel\\hb.exe";
  const auto parsed = quorvel::testing::parse_crt_command_line(quorvel::windows_command_line(program, arguments));
  if (parsed.size() != arguments.size() + 1 || parsed[0] != program) std::abort();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (parsed[i + 1] != arguments[i]) std::abort();
  }
  return 0;
}
