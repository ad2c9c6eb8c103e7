/*
 * Prints one line to a standard stream, choosing the route by what the stream is. A console takes
 * the UTF-16 text directly; a file or pipe gets it converted to the ANSI code page first. Both
 * routes loop until the whole text is out.
 */
#include <windows.h>

#include <string>

#include "console.hpp"

namespace quorvel {
namespace {

// A character the code page lacks becomes "?", never a look-alike.
std::string to_ansi_code_page(const std::wstring& text) {
  const UINT code_page = GetACP();
  const bool utf8 = code_page == CP_UTF8;  // refuses the flag and the default character
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = utf8 ? nullptr : "?";
  const int size = static_cast<int>(text.size());
  // The first call only measures, the second fills exactly that many bytes: "é" and the line
  // ending need 3 bytes in code page 1252 but 4 in UTF-8.
  const int needed = WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, fallback, nullptr);
  if (needed <= 0) return {};
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(code_page, flags, text.data(), size, bytes.data(), needed, fallback, nullptr) != needed) {
    return {};
  }
  return bytes;
}

bool write_console(HANDLE handle, const std::wstring& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr)) {
      return false;
    }
    done += written;
  }
  return true;
}

bool write_file(HANDLE handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool write_line(output_stream stream, native_string_view line) {
  // The process's standard handle is only borrowed, so it is not closed here.
  const HANDLE handle = GetStdHandle(stream == output_stream::standard_output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  std::wstring whole(line);
  whole.append(L"\r\n");
  DWORD mode = 0;
  // GetConsoleMode fails for a file or pipe, which is how a redirected stream is told from a
  // console.
  if (GetConsoleMode(handle, &mode)) return write_console(handle, whole);
  const std::string bytes = to_ansi_code_page(whole);
  // The text holds at least the line ending, so empty bytes can only mean that the conversion
  // failed.
  return !bytes.empty() && write_file(handle, bytes);
}

}  // namespace quorvel
