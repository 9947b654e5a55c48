#pragma once

#include <string>
#include <string_view>

namespace text {

// The quoted form of a text: enclosed in double quotes, with NUL as \0, tab
// as \t, carriage return as \r, line feed as \n, a backslash or double quote
// preceded by a backslash, and any other non-printing character as \u{hex}.
// Printable characters stand as they are. Invalid UTF-8 is decoded lossily.
std::string quoted(std::string_view utf8);

}  // namespace text
