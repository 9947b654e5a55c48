#pragma once

// Forced in front of the full front end with GCC's libstdc++ (see
// CMakeLists.txt). libstdc++ before GCC 13 gives every file that includes
// <iostream> an object that builds the standard streams and the whole "C"
// locale when the program starts, which is a large part of the start-up of
// a short command. This header stands in for <iostream>: it declares the
// streams, so CLI11 compiles unchanged, and parse_full_command_line() builds
// them (std::ios_base::Init) only when the full front end is used.

#include <istream>
#include <ostream>

#define _GLIBCXX_IOSTREAM 1

namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
}  // namespace std
