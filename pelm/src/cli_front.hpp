#pragma once

// The full command-line front end (CLI11): help, the version, and one clear
// complaint for a wrong command line.

#include <optional>

#include "invocation.hpp"

namespace pelm {

struct FrontEndResult {
  std::optional<Invocation> invocation;  // a command to run
  int status = 0;                        // else: the exit status (output is written)
};

// Parses the command line. Help, the version and usage errors are written
// here, and only the status comes back.
FrontEndResult parse_full_command_line(int argc, char** argv);

}  // namespace pelm
