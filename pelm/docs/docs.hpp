#pragma once

// Documents made from pelm's grammar table at build time, so that they
// cannot disagree with the program: the manual page and the bash completion.

#include <string>
#include <string_view>

namespace pelm::docs {

// pelm(1) in roff (man macros), for the given version.
std::string man_page(std::string_view version);

// A bash completion script for pelm: commands, each command's options, and
// perch ids from the data directory where a command takes one.
std::string completion_script();

}  // namespace pelm::docs
