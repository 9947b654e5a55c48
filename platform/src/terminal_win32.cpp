// Colour on a Windows console: the console's text attributes are switched
// (SetConsoleTextAttribute); no escape codes enter the output stream.

#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/terminal.hpp"

namespace platform {

namespace {

// Terminal colour numbers (0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white) as console foreground bits.
WORD foreground_bits(int colour) {
  WORD bits = 0;
  if (colour & 1) {
    bits |= FOREGROUND_RED;
  }
  if (colour & 2) {
    bits |= FOREGROUND_GREEN;
  }
  if (colour & 4) {
    bits |= FOREGROUND_BLUE;
  }
  return bits;
}

constexpr WORD kForegroundMask =
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

class ConsoleColorizer final : public Colorizer {
 public:
  ConsoleColorizer(HANDLE console, WORD original) : console_(console), original_(original) {}

  void set_foreground(int colour) override {
    // Text already in stdout's buffer keeps the colour it was written in.
    std::fflush(stdout);
    WORD attrs = static_cast<WORD>((original_ & ~kForegroundMask) | foreground_bits(colour & 7));
    SetConsoleTextAttribute(console_, attrs);
  }

  void reset() override {
    std::fflush(stdout);
    SetConsoleTextAttribute(console_, original_);
  }

 private:
  HANDLE console_;
  WORD original_;
};

}  // namespace

std::unique_ptr<Colorizer> Colorizer::for_stdout() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) {
    return nullptr;  // not a console (a file or a pipe): never any colour
  }
  return std::make_unique<ConsoleColorizer>(h, info.wAttributes);
}

}  // namespace platform
