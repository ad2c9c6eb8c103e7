#pragma once

#include <optional>
#include <string>

namespace quorvel::converter {

bool standard_error_is_terminal();

// An environment variable's value when it is set and not empty.
std::optional<std::string> environment_variable(const char* name);

// The cores this process may run on (its affinity, as `taskset` or a job
// object leaves it), 0 when unknown.
unsigned usable_cores();

// Set once, before the conversion's threads start: with a heap per thread,
// large blocks freed on one thread and taken again on others (pictures,
// pieces of sound) would leave each heap fragmented, growing the peak with
// the input's length; such blocks are mapped and unmapped instead.
void prepare_memory_for_threads();

}  // namespace quorvel::converter
