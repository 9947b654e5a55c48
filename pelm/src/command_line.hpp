#pragma once

// Reads pelm's command line by the grammar table (grammar.hpp): a command to
// run, or the text of help, the version or one clear complaint. Nothing is
// written here.

#include <span>
#include <string>
#include <string_view>

#include "invocation.hpp"

namespace pelm {

struct CommandLine {
  enum class Outcome {
    Run,      // run `invocation`
    Help,     // write `text` to standard output: help or the version; exit 0
    Mistake,  // write `text` to standard error; exit 2
  };
  Outcome outcome = Outcome::Run;
  Invocation invocation;
  std::string text;

  bool operator==(const CommandLine&) const = default;
};

// `args` are the words after the program's name.
CommandLine parse_command_line(std::span<const std::string_view> args);

CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace pelm
