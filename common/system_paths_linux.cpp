/*
 * Answers the path questions for Linux, from /proc and std::filesystem, with failures turned into
 * an empty result.
 */
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "system_paths.hpp"

namespace quorvel {

std::optional<native_string> executable_path() {
  // /proc/self/exe already names the file behind every symbolic link.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.native();
}

std::optional<native_string> full_path(const native_string& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  auto normal = absolute.lexically_normal();
  // lexically_normal keeps a trailing slash, so "/a/b/" is cut to "/a/b"; the root "/" must stay,
  // having nothing shorter to become.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal.native();
}

native_string long_path_form(const native_string& path) { return path; }

}  // namespace quorvel
