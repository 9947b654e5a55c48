/*
 * Writes lines to standard error, ignoring the write's result; warnings take the same path.
 */
#include "report.hpp"

#include <string>

#include "platform/std_streams.hpp"

namespace pelm {

void say(std::string_view line) {
  std::string out(line);
  // Appended first, so text and line feed go out in one call.
  out += '\n';
  (void)platform::write_stderr(out);
}

void warn(std::string_view text) {
  say("pelm: warning: " + std::string(text));
}

}  // namespace pelm
