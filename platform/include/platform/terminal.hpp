#pragma once

// Standard output as a terminal: whether it is one, and how to colour it.
// One implementation file per platform (terminal_posix.cpp,
// terminal_win32.cpp).

#include <memory>

#include "platform/std_streams.hpp"  // stdout_is_terminal()

namespace platform {

// Switches the foreground colour of the text written next to standard output
// (the C stream stdout). Colours are the eight terminal colours: 0 black,
// 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
//
// POSIX: the codes come from the terminal description (terminfo) of the
// terminal named by TERM — "setaf" to set, "sgr0" (or "op") to reset — and are
// written into stdout with std::fwrite, in order with the text around them.
// Windows: stdout is flushed, then the console's text attributes are switched;
// nothing is written into the stream.
class Colorizer {
 public:
  // The colouring of standard output, or nullptr when there is none: no
  // terminal description for TERM (POSIX), or no console (Windows). Without a
  // colorizer no colour code ever enters the output.
  static std::unique_ptr<Colorizer> for_stdout();

  virtual ~Colorizer() = default;
  virtual void set_foreground(int colour) = 0;
  // Back to the terminal's normal colour.
  virtual void reset() = 0;
};

}  // namespace platform
