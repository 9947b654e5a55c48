/*
 * Passes text straight to the platform's stream functions; a failed write to standard error is
 * ignored, while one to standard output throws.
 */
#include "console_lines.hpp"

#include <string>

#include "failure.hpp"
#include "platform/std_streams.hpp"
#include "text/quoted.hpp"

namespace pelm {

void say(std::string_view line) {
  std::string out(line);
  out += '\n';
  (void)platform::write_stderr(out);
}

void print(std::string_view text) {
  auto written = platform::write_stdout(text);
  if (!written) {
    throw Failure(kExitFailure,
                  "pelm: cannot write to standard output: " + written.error().display());
  }
}

void warn(std::string_view text) {
  say("pelm: warning: " + std::string(text));
}

std::string shortened(std::string_view word) {
  constexpr std::size_t kShownBytes = 64;
  // The 3 is the length of "...": a 67-byte word stays whole, since cutting it would save nothing.
  if (word.size() <= kShownBytes + 3) {
    return std::string(word);
  }
  std::size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) {
    --cut;  // not inside a UTF-8 sequence
  }
  return std::string(word.substr(0, cut)) + "...";
}

std::string shown(std::string_view value) {
  std::string quoted = text::quoted(value);
  // Two bytes longer and otherwise equal means quoting added only its surrounding marks, so
  // nothing needed escaping.
  if (quoted.size() == value.size() + 2 && quoted.compare(1, value.size(), value) == 0) {
    return std::string(value);
  }
  return quoted;
}

}  // namespace pelm
