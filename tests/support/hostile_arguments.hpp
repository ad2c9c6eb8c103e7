#pragma once

#include <string>
#include <vector>

namespace quorvel::testing {

// Texts that trip naive quoting: blanks, quotes, runs of backslashes.
inline const std::vector<std::wstring> hostile_arguments = {
    L"",
    L"plain",
    L"two words",
    L"tab\there",
    L"\"",
    L"\"\"",
    L"say \"hi\"",
    L"\\",
    L"\\\\",
    L"C:\\Mis videos\\",
    L"C:\\Mis videos\\\\",
    L"trailing\\",
    L"a\\\"b",
    L"a\\\\\"b",
    L"\\\"",
    L"\"\\",
    L"  leading and trailing  ",
    L"new\nline",
    L"vertical\vtab",
    L"-i",
    L"ñandú Ω \u00e9t\u00e9",
    L"%PATH% ^& | < > !x!",
};

}  // namespace quorvel::testing
