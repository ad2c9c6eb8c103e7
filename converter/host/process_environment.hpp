#pragma once

#include <optional>
#include <string>

namespace quorvel::converter {

bool standard_error_is_terminal();

// An environment variable's value when it is set and not empty.
std::optional<std::string> environment_variable(const char* name);

}  // namespace quorvel::converter
