#pragma once

// The help screen.

#include <string>
#include <string_view>

namespace harness {

// The help screen for this program path: usage, one row per listed option
// (descriptions refilled from column 24 to 54 columns), the explanations.
std::string help_text(std::string_view program);

}  // namespace harness
