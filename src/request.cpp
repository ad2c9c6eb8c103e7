/*
 * Turns the host's three arguments into either a conversion_request or a single request_error.
 * examine_request checks the access token first, then the file, then the mode, and returns at the
 * first failure. replace_all strips the markers and derives the output name, and wants_conversion
 * reads the resulting mode. error_line and report_line give the text the host receives for each
 * outcome.
 */
#include "request.hpp"

#include <cstdint>
#include <vector>

#include "sha256.hpp"

namespace quorvel {
namespace {

constexpr std::size_t access_token_length = 9;

native_string text(std::string_view ascii) { return native_from_ascii(ascii); }

bool contains(native_string_view haystack, native_string_view needle) {
  return haystack.find(needle) != native_string_view::npos;
}

// Compares without an early exit so the time taken says nothing about the digest.
bool same_digest(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // XOR leaves bits only where the characters differ and OR keeps them: 'a' (0x61) against 'c'
    // (0x63) leaves 0x02, so the final test fails.
    difference |= static_cast<unsigned char>(left[i] ^ right[i]);
  }
  return difference == 0;
}

bool is_token_candidate(native_string_view candidate, std::string_view token_sha256_hex) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(candidate.size());
  // Where char is signed, a byte above 0x7f is negative and converts to a huge unsigned value, so
  // it is refused too.
  for (auto ch : candidate) {
    // The token is ASCII; anything wider cannot be part of it.
    if (static_cast<std::uint32_t>(ch) > 0x7f) return false;
    bytes.push_back(static_cast<std::uint8_t>(ch));
  }
  return same_digest(to_hex(sha256(bytes)), token_sha256_hex);
}

}  // namespace

native_string replace_all(native_string_view source, native_string_view from, native_string_view to) {
  // An empty needle would match at start without moving it on, and the loop would never end.
  if (from.empty()) return native_string(source);
  native_string result;
  result.reserve(source.size());
  std::size_t start = 0;
  for (auto found = source.find(from); found != native_string_view::npos; found = source.find(from, start)) {
    result.append(source.substr(start, found - start));
    result.append(to);
    start = found + from.size();
  }
  result.append(source.substr(start));
  return result;
}

// Tries the nine characters after each clave= marker, so a wrong candidate does not hide a right
// one later. Fewer than nine left is no candidate.
bool carries_access_token(native_string_view argument, std::string_view token_sha256_hex) {
  const native_string key_marker = text("clave=");
  bool matched = false;
  for (auto found = argument.find(key_marker); found != native_string_view::npos;
       found = argument.find(key_marker, found + 1)) {
    const auto candidate = argument.substr(found + key_marker.size(), access_token_length);
    if (candidate.size() == access_token_length) matched |= is_token_candidate(candidate, token_sha256_hex);
  }
  return matched;
}

request_intake examine_request(std::span<const native_string> arguments, std::string_view token_sha256_hex) {
  auto argument = [&](std::size_t index) -> native_string_view {
    return index < arguments.size() ? native_string_view(arguments[index]) : native_string_view();
  };

  if (!carries_access_token(argument(0), token_sha256_hex)) return request_error::access;

  const native_string file_marker = text("file=");
  if (!contains(argument(1), file_marker)) return request_error::file;
  conversion_request request;
  // Spaces are restored before the marker goes: file=my~~~clip.webm becomes my clip.webm, and
  // elfile2 then my clip.mp4. Each occurrence is replaced, not just the first.
  request.elfile = replace_all(replace_all(argument(1), text("~~~"), text(" ")), file_marker, {});
  // The match is case-sensitive; a name without .webm comes out unchanged, which the check below
  // refuses when a conversion is wanted.
  request.elfile2 = replace_all(request.elfile, text(".webm"), text(".mp4"));

  const native_string mode_marker = text("modo=");
  if (!contains(argument(2), mode_marker)) return request_error::mode;
  request.elmodo = replace_all(argument(2), mode_marker, {});

  // Converting a file onto itself would destroy the user's video.
  if (wants_conversion(request) && request.elfile == request.elfile2) return request_error::file;
  return request;
}

// Only an exact 1 converts: modo=1 does, while modo=01 or modo=2 is still a valid request that
// gets its report line without a conversion.
bool wants_conversion(const conversion_request& request) { return request.elmodo == text("1"); }

native_string error_line(request_error error) {
  switch (error) {
    case request_error::access: return text("ERROR 001");
    case request_error::file: return text("ERROR 002");
    case request_error::mode: return text("ERROR 003");
  }
  // Reached only by a value that no case above handles.
  return text("ERROR 000");
}

native_string report_line(const conversion_request& request) {
  return text(":::SU ARCHIVO:<br><br>") + request.elfile + text("<Br><Br>YA FUE CONVERTIDO EN:<br><br>") +
         request.elfile2;
}

}  // namespace quorvel
