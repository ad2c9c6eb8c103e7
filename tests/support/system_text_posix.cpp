/*
 * For systems without ANSI code pages: text keeps its bytes, and a leading dot hides a file.
 */
#include "system_text.hpp"

namespace quorvel::testing {

std::string as_redirected_line(std::string_view utf8) { return std::string(utf8) + "\n"; }

unsigned ansi_code_page() { return 0; }

bool hidden_from_view(const std::filesystem::path& file) { return file.filename().string().starts_with('.'); }

}  // namespace quorvel::testing
