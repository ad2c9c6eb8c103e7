#pragma once

#include "native_text.hpp"

namespace quorvel {

enum class output_stream { standard_output, standard_error };

// Writes `line` and the platform's line ending in one piece. On Windows a
// redirected stream gets the ANSI code page, a console gets Unicode.
bool write_line(output_stream stream, native_string_view line);

}  // namespace quorvel
