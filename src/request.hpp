#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "native_text.hpp"

namespace quorvel {

// Numbered after the argument that failed.
enum class request_error { access = 1, file = 2, mode = 3 };

struct conversion_request {
  native_string elfile;   // input path
  native_string elfile2;  // output path
  native_string elmodo;   // mode
};

using request_intake = std::variant<request_error, conversion_request>;

// Examines the first three arguments in order (missing ones count as empty).
// `token_sha256_hex` is the digest of the access token expected after "clave=".
request_intake examine_request(std::span<const native_string> arguments, std::string_view token_sha256_hex);

bool wants_conversion(const conversion_request& request);

native_string error_line(request_error error);
native_string report_line(const conversion_request& request);

// Every non-overlapping occurrence, left to right, in one pass.
native_string replace_all(native_string_view text, native_string_view from, native_string_view to);

// True when `argument` holds "clave=" immediately followed by the token.
bool carries_access_token(native_string_view argument, std::string_view token_sha256_hex);

}  // namespace quorvel
