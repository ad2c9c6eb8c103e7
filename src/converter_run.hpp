#pragma once

#include <optional>
#include <system_error>

#include "native_text.hpp"
#include "process.hpp"

namespace quorvel {

inline constexpr char converter_file_name[] = "hb.exe";

// The companions' folder when the program runs from its installed tree
// (../libexec/quorvel beside the executable's real location), else nothing.
std::optional<native_string> resource_directory();

// Absolute path of a companion file: in the resource directory when packaged,
// else in the current working directory. Nothing (and `error` set) when the
// working directory cannot be read.
std::optional<native_string> resolve_path(const native_string& name, std::error_code& error);

struct converter_outcome {
  native_string elexe;  // the converter path that was tried
  process_result result;
};

// Runs the converter hidden and silent on the pair and waits for it.
converter_outcome run_converter(const native_string& elfile, const native_string& elfile2);

}  // namespace quorvel
