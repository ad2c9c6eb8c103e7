#pragma once

#include <optional>
#include <string>

#include "native_text.hpp"

namespace quorvel::converter {

// SIGINT/SIGTERM/SIGHUP (Windows: Ctrl+C, Ctrl+Break, closing the console)
// only raise a flag; the conversion notices it, cleans up and then ends.
void install_interrupt_handlers();
int pending_interrupt();  // 0 when none, else what arrived
[[noreturn]] void end_as_interrupted(int interrupt);

bool standard_error_is_terminal();

// An environment variable's value when it is set and not empty.
std::optional<std::string> environment_variable(const char* name);

// Creates a new, empty, hidden file in the folder of `target`, with a name no
// other run can hold, and returns its path. Throws std::system_error.
native_string create_file_beside(const native_string& target);

// Forces the file's bytes to stable storage, so a rename cannot expose an
// empty file after a crash. Throws std::system_error.
void flush_to_disk(const native_string& path);

// Puts `from` in the place of `to` in one step, replacing what stood there,
// and no longer hidden. Throws std::system_error.
void replace_file(const native_string& from, const native_string& to);

// Removes a file; one that is already gone is no failure. Returns false when
// it stays.
bool remove_file(const native_string& path);

}  // namespace quorvel::converter
