// Any three (or more) arguments: exactly one outcome, error lines in argument
// order, the token never shown unless the decoded path itself holds it (the
// host may spell it there, even across a removed "file=" or a "~~~"), and
// never a conversion onto the input itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "request.hpp"
#include "sha256.hpp"

namespace {

using namespace quorvel;

constexpr char token[] = "Fz7!tok3n";

const std::string& token_digest() {
  static const std::string digest =
      to_hex(sha256({reinterpret_cast<const std::uint8_t*>(token), sizeof(token) - 1}));
  return digest;
}

bool contains(const native_string& text, const char* marker) { return text.find(marker) != native_string::npos; }

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte may hand the first argument the right key, so that the
  // rest of the logic is reached at all.
  const bool give_key = data[0] & 1;
  std::vector<native_string> arguments(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (give_key) arguments[0] = "clave=" + std::string(token) + arguments[0];

  const auto intake = examine_request(arguments, token_digest());
  const auto argument = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : native_string(); };

  if (const auto* error = std::get_if<request_error>(&intake)) {
    const bool key = carries_access_token(argument(0), token_digest());
    if (!key) {
      require(*error == request_error::access);
    } else if (!contains(argument(1), "file=")) {
      require(*error == request_error::file);
    } else if (!contains(argument(2), "modo=")) {
      require(*error == request_error::mode);
    } else {
      require(*error == request_error::file);  // only a conversion onto the input itself
    }
    require(!contains(error_line(*error), token));
    return 0;
  }
  const auto& request = std::get<conversion_request>(intake);
  require(carries_access_token(argument(0), token_digest()));
  if (wants_conversion(request)) require(request.elfile != request.elfile2);
  if (contains(report_line(request), token)) require(contains(request.elfile, token));
  return 0;
}
