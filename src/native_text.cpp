/*
 * Copies ASCII into a native_string character by character, with no decoding.
 */
#include "native_text.hpp"

namespace quorvel {

native_string native_from_ascii(std::string_view ascii) {
  return native_string(ascii.begin(), ascii.end());
}

}  // namespace quorvel
