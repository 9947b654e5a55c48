#pragma once

// CLI11 for the full front end, without the standard streams' start-up cost.
//
// CLI11 includes <iostream>, and with libstdc++ 12 every file that includes
// it holds a static `std::ios_base::Init`: the standard streams and the whole
// classic locale (some fifty facets) are built before main, in every run of
// pelm, although only help and mistakes ever reach CLI11. That is about a
// tenth of pelm's start-up on a plain command line. Here <iostream> is
// replaced by the declarations CLI11 needs, and
// `use_standard_streams()`, which the front end calls first, builds the
// streams when they are needed (what `std::ios_base::Init` is for).

#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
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
#endif

#include <CLI/CLI.hpp>

namespace pelm {

// Builds the standard streams unless they are built; they stay usable until
// the end of the program, and are flushed then.
inline void use_standard_streams() {
  static const std::ios_base::Init streams;
}

}  // namespace pelm
