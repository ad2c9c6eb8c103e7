/*
 * Runs a table of argument lists through examine_request and checks either the first error or the
 * accepted paths, mode and decision to convert. Cases are written as UTF-8, turned into native
 * strings on the way in and back again for comparing, so one table serves whatever type native
 * strings have. The key arrives as an argument, while the expected token is passed only as its
 * digest. Separate tests pin the exact text of the error and report lines and the way replace_all
 * works through a text.
 */
#include "request.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "access_token_digest.hpp"
#include "test_text.hpp"
#include "test_token.hpp"

namespace quorvel {
namespace {

using testing::native;
using testing::utf8;

const std::string key = std::string("clave=") + testing::access_token;

// What an accepted request must hold: the input path, the output path derived from it, the mode
// text, and whether it converts.
struct accepted {
  std::string elfile;
  std::string elfile2;
  std::string elmodo;
  bool converts;
};

struct intake_case {
  const char* behaviour;
  std::vector<std::string> arguments;
  // Empty when the request should be accepted. When it is set, the test returns before it looks at
  // request, which is why those rows leave that as {}.
  std::optional<request_error> error;
  accepted request;
};

void PrintTo(const intake_case& given, std::ostream* out) { *out << given.behaviour; }

// Turns punctuation and spaces, which GoogleTest does not take in a name, into underscores: "every
// .webm is replaced" becomes every__webm_is_replaced. Names must be unique, so two behaviours may
// not differ in punctuation alone.
std::string test_name(const ::testing::TestParamInfo<intake_case>& info) {
  std::string name = info.param.behaviour;
  for (auto& ch : name) {
    // isalnum is undefined for negative values, which a plain char may hold.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class request_intake_test : public ::testing::TestWithParam<intake_case> {};

TEST_P(request_intake_test, examines_arguments_in_order) {
  const auto& given = GetParam();
  std::vector<native_string> arguments;
  for (const auto& argument : given.arguments) arguments.push_back(native(argument));

  const auto intake = examine_request(arguments, access_token_sha256_hex);

  if (given.error) {
    // Has to end the test on failure, since the std::get below throws when the variant holds
    // another type.
    ASSERT_TRUE(std::holds_alternative<request_error>(intake)) << given.behaviour;
    EXPECT_EQ(std::get<request_error>(intake), *given.error) << given.behaviour;
    return;
  }
  // The message calls std::get too, but GoogleTest evaluates it only on failure, when intake holds
  // no conversion_request.
  ASSERT_TRUE(std::holds_alternative<conversion_request>(intake))
      << given.behaviour << ": got ERROR " << static_cast<int>(std::get<request_error>(intake));
  const auto& request = std::get<conversion_request>(intake);
  EXPECT_EQ(utf8(request.elfile), given.request.elfile) << given.behaviour;
  EXPECT_EQ(utf8(request.elfile2), given.request.elfile2) << given.behaviour;
  EXPECT_EQ(utf8(request.elmodo), given.request.elmodo) << given.behaviour;
  // In this table only the exact text 1 converts: "1 " and "x1" are accepted as modes but do not
  // convert, nor do an empty mode, 0 and 2.
  EXPECT_EQ(wants_conversion(request), given.request.converts) << given.behaviour;
}

const std::string token = testing::access_token;
const std::string short_token = token.substr(0, 8);
// Eight true characters and then one that cannot equal the token's last: y if that is x, otherwise
// x.
const std::string other_token = short_token + (token.back() == 'x' ? "y" : "x");

// The path rows fix the order of steps. In "file=~~file=~a.webm" no run has three tildes, so
// nothing becomes a space; removing both markers then joins them into "~~~a.webm", which stays. In
// "file=filfile=e=a.webm" the removal leaves a new "file=" that is not removed again. An output
// path equal to the input, as with "clase.WEBM" or an empty path, is a file error in mode 1 but
// accepted in mode 0.
INSTANTIATE_TEST_SUITE_P(
    table, request_intake_test,
    ::testing::Values(
        intake_case{"no arguments at all", {}, request_error::access, {}},
        intake_case{"only the key", {key}, request_error::file, {}},
        intake_case{"key and file, no mode", {key, "file=a.webm"}, request_error::mode, {}},
        intake_case{"file first: each position has its own marker",
                    {"file=a.webm", key, "modo=1"}, request_error::access, {}},
        intake_case{"every argument wrong reports only the first", {"x", "y", "z"}, request_error::access, {}},
        intake_case{"file and mode wrong reports the file", {key, "y", "z"}, request_error::file, {}},
        intake_case{"marker in other case", {"CLAVE=" + token, "file=a.webm", "modo=0"}, request_error::access, {}},
        intake_case{"token cut short", {"clave=" + short_token, "file=a.webm", "modo=0"}, request_error::access, {}},
        intake_case{"token with one character wrong",
                    {"clave=" + other_token, "file=a.webm", "modo=0"}, request_error::access, {}},
        intake_case{"token without its marker", {token, "file=a.webm", "modo=0"}, request_error::access, {}},
        intake_case{"token followed by a non-ASCII letter still holds the token",
                    {key + "ñ", "file=a.webm", "modo=0"}, std::nullopt, {"a.webm", "a.mp4", "0", false}},
        intake_case{"text around the key", {"--" + key + "--", "file=a.webm", "modo=0"}, std::nullopt,
                    {"a.webm", "a.mp4", "0", false}},
        intake_case{"second key marker carries the token", {"clave=xclave=" + token, "file=a.webm", "modo=0"},
                    std::nullopt, {"a.webm", "a.mp4", "0", false}},
        intake_case{"tildes become spaces", {key, "file=C:\\Mis~~~videos\\clase.webm", "modo=0"}, std::nullopt,
                    {"C:\\Mis videos\\clase.webm", "C:\\Mis videos\\clase.mp4", "0", false}},
        intake_case{"four tildes: a space and a tilde", {key, "file=a~~~~b.webm", "modo=0"}, std::nullopt,
                    {"a ~b.webm", "a ~b.mp4", "0", false}},
        intake_case{"six tildes: two spaces", {key, "file=a~~~~~~b.webm", "modo=0"}, std::nullopt,
                    {"a  b.webm", "a  b.mp4", "0", false}},
        intake_case{"tildes are replaced before the marker goes",
                    {key, "file=~~file=~a.webm", "modo=0"}, std::nullopt, {"~~~a.webm", "~~~a.mp4", "0", false}},
        intake_case{"marker removal is one pass", {key, "file=filfile=e=a.webm", "modo=0"}, std::nullopt,
                    {"file=a.webm", "file=a.mp4", "0", false}},
        intake_case{"file marker inside the path goes too", {key, "file=C:\\file=x\\a.webm", "modo=0"},
                    std::nullopt, {"C:\\x\\a.webm", "C:\\x\\a.mp4", "0", false}},
        intake_case{"text before the file marker stays", {key, "D:file=a.webm", "modo=0"}, std::nullopt,
                    {"D:a.webm", "D:a.mp4", "0", false}},
        intake_case{"file marker alone", {key, "file=", "modo=0"}, std::nullopt, {"", "", "0", false}},
        intake_case{"every .webm is replaced", {key, "file=C:\\v.webm\\clase.webm", "modo=1"}, std::nullopt,
                    {"C:\\v.webm\\clase.webm", "C:\\v.mp4\\clase.mp4", "1", true}},
        intake_case{"capital extension is left alone", {key, "file=clase.WEBM", "modo=0"}, std::nullopt,
                    {"clase.WEBM", "clase.WEBM", "0", false}},
        intake_case{"mixed-case extension is left alone", {key, "file=clase.Webm", "modo=2"}, std::nullopt,
                    {"clase.Webm", "clase.Webm", "2", false}},
        intake_case{"mode 1 onto the input itself is refused", {key, "file=clase.WEBM", "modo=1"},
                    request_error::file, {}},
        intake_case{"mode 1 with an empty path is refused", {key, "file=", "modo=1"}, request_error::file, {}},
        intake_case{"mode 1 converts", {key, "file=a b.webm", "modo=1"}, std::nullopt,
                    {"a b.webm", "a b.mp4", "1", true}},
        intake_case{"empty mode", {key, "file=a.webm", "modo="}, std::nullopt, {"a.webm", "a.mp4", "", false}},
        intake_case{"mode 1 with a space is not 1", {key, "file=a.webm", "modo=1 "}, std::nullopt,
                    {"a.webm", "a.mp4", "1 ", false}},
        intake_case{"mode marker twice", {key, "file=a.webm", "modo=modo=1"}, std::nullopt,
                    {"a.webm", "a.mp4", "1", true}},
        intake_case{"text before the mode marker stays", {key, "file=a.webm", "xmodo=1"}, std::nullopt,
                    {"a.webm", "a.mp4", "x1", false}},
        intake_case{"mode marker in other case", {key, "file=a.webm", "MODO=1"}, request_error::mode, {}},
        intake_case{"arguments after the third are ignored", {key, "file=a.webm", "modo=1", "x", "modo=0"},
                    std::nullopt, {"a.webm", "a.mp4", "1", true}}),
    test_name);

TEST(request_lines, error_lines_are_numbered_after_the_argument) {
  EXPECT_EQ(utf8(error_line(request_error::access)), "ERROR 001");
  EXPECT_EQ(utf8(error_line(request_error::file)), "ERROR 002");
  EXPECT_EQ(utf8(error_line(request_error::mode)), "ERROR 003");
}

TEST(request_lines, report_line_inserts_paths_unescaped) {
  const conversion_request request{native("C:\\a&b <c>.webm"), native("C:\\a&b <c>.mp4"), native("1")};
  // The comparison is exact: the tags keep their mixed case, & and < in a path pass through as
  // they are, and the line carries no line break of its own.
  EXPECT_EQ(utf8(report_line(request)),
            ":::SU ARCHIVO:<br><br>C:\\a&b <c>.webm<Br><Br>YA FUE CONVERTIDO EN:<br><br>C:\\a&b <c>.mp4");
}

TEST(replace_all, replaces_non_overlapping_occurrences_left_to_right) {
  struct row {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  // In "aaa" the match at 0 uses up two letters and the third stays, giving "ba". An empty search
  // text leaves the input alone, as it would match everywhere without moving on. "xax" shows that
  // inserted text is not searched again; otherwise x to xx would never end.
  for (const auto& r : {row{"aaaa", "aa", "b", "bb"}, row{"aaa", "aa", "b", "ba"}, row{"abc", "", "x", "abc"},
                        row{"xax", "x", "xx", "xxaxx"}, row{"", "a", "b", ""}}) {
    EXPECT_EQ(utf8(replace_all(native(r.text), native(r.from), native(r.to))), r.expected) << r.text;
  }
}

}  // namespace
}  // namespace quorvel
