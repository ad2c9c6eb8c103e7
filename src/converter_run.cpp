/*
 * Locates the companion converter and runs it as a child process. The resource directory is looked
 * up again on each resolve_path call and serves as the base folder when found. run_converter
 * passes the absolute result to run_hidden and returns both the path and the process result.
 */
#include "converter_run.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "system_paths.hpp"

namespace quorvel {

std::optional<native_string> resource_directory() {
  const auto executable = executable_path();
  if (!executable) return std::nullopt;
  const std::filesystem::path folder =
      std::filesystem::path(*executable).parent_path() / ".." / "libexec" / "quorvel";
  std::error_code error;
  // The error_code overload does not throw: a missing or unreadable folder counts as not
  // installed.
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return full_path(folder.native());
}

std::optional<native_string> resolve_path(const native_string& name, std::error_code& error) {
  std::filesystem::path base;
  if (auto resources = resource_directory()) {
    base = *resources;
  } else {
    base = std::filesystem::current_path(error);
    if (error) return std::nullopt;
  }
  return full_path((base / name).native());
}

converter_outcome run_converter(const native_string& elfile, const native_string& elfile2) {
  std::error_code error;
  const auto elexe = resolve_path(native_from_ascii(converter_file_name), error);
  // With no absolute path to report, the bare file name goes into elexe.
  if (!elexe) return {native_from_ascii(converter_file_name), {process_result::ending::not_started, error.value()}};
  const std::array<native_string, 4> arguments = {native_from_ascii("-i"), elfile, native_from_ascii("-o"),
                                                  elfile2};
  return {*elexe, run_hidden(*elexe, arguments)};
}

}  // namespace quorvel
