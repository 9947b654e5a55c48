#pragma once

// Lines for standard error: markers ("SENT:ID"), notes and warnings.

#include <string_view>

namespace pelm {

// Writes `line` and a line feed to standard error at once.
void say(std::string_view line);

// "pelm: warning: <text>".
void warn(std::string_view text);

}  // namespace pelm
