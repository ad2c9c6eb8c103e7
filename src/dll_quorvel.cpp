// The host starts this program with three arguments and reads one line back.

#include <string>
#include <variant>
#include <vector>

#include "access_token_digest.hpp"
#include "console.hpp"
#include "converter_run.hpp"
#include "exit_status.hpp"
#include "os_error.hpp"
#include "request.hpp"

namespace quorvel {
namespace {

native_string number(int value) { return native_from_ascii(std::to_string(value)); }

// The exited case breaks out to the return after the switch; answer_host gets here with it only
// when the status is nonzero.
native_string describe_failure(const converter_outcome& outcome) {
  const native_string prefix = native_from_ascii("dll_quorvel: the converter ") + outcome.elexe;
  const auto& result = outcome.result;
  switch (result.how) {
    case process_result::ending::not_started:
      return prefix + native_from_ascii(" could not be started: ") + describe_os_error(result.code);
    case process_result::ending::lost:
      return prefix + native_from_ascii(" started, but its end could not be awaited: ") +
             describe_os_error(result.code);
    case process_result::ending::signaled:
      return prefix + native_from_ascii(" was killed by signal ") + number(result.code);
    case process_result::ending::exited:
      break;
  }
  return prefix + native_from_ascii(" failed with exit status ") + number(result.code);
}

// The return value becomes the process exit status. A refused request still returns answered,
// because its error line is the answer: if only modo= is missing, the host gets ERROR 003 on
// standard output and status 0.
int answer_host(const std::vector<native_string>& arguments) {
  const auto intake = examine_request(arguments, access_token_sha256_hex);
  if (const auto* error = std::get_if<request_error>(&intake)) {
    return write_line(output_stream::standard_output, error_line(*error)) ? answered : answer_not_written;
  }
  const auto& request = std::get<conversion_request>(intake);
  if (wants_conversion(request)) {
    const auto outcome = run_converter(request.elfile, request.elfile2);
    const auto& result = outcome.result;
    // A converter that failed has converted nothing: no report line.
    if (result.how != process_result::ending::exited || result.code != 0) {
      // Goes to standard error, so standard output stays empty and the host reads no answer. Only
      // not_started gives status 2; a lost, signaled or nonzero end gives 3.
      write_line(output_stream::standard_error, describe_failure(outcome));
      return result.how == process_result::ending::not_started ? converter_not_started : converter_failed;
    }
  }
  return write_line(output_stream::standard_output, report_line(request)) ? answered : answer_not_written;
}

}  // namespace
}  // namespace quorvel

#ifdef _WIN32
// argv + 1 drops the program's own name. The braces reach the vector's range constructor, because
// these pointers do not convert to native_string elements.
int wmain(int argc, wchar_t* argv[]) { return quorvel::answer_host({argv + 1, argv + argc}); }
#else
int main(int argc, char* argv[]) { return quorvel::answer_host({argv + 1, argv + argc}); }
#endif
