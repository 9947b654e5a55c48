#pragma once

// What pelm writes to its standard streams: lines for standard error
// (markers such as "SENT:ID", notes, warnings) and text for standard output.

#include <string>
#include <string_view>

namespace pelm {

// Writes `line` and a line feed to standard error at once.
void say(std::string_view line);

// Writes `text` to standard output at once. Output that never reached its
// reader (a full disk, a reader that went away) is not a success: throws
// Failure (exit 1, "pelm: cannot write to standard output: <reason>").
void print(std::string_view text);

// "pelm: warning: <text>".
void warn(std::string_view text);

// A value pelm did not write itself (a session id, a file name), as it may be
// printed: unchanged when every character prints, else in quoted form, so
// that a line feed or an escape sequence in it can neither start a line of
// its own nor drive the terminal.
std::string shown(std::string_view value);

// A word from the command line as a message repeats it: as it is when it is
// short, else its first 64 bytes (cut between two characters) and "...", so
// that no message grows with the word.
std::string shortened(std::string_view word);

}  // namespace pelm
