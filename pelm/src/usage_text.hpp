#pragma once

// Usage lines and help texts, made from the grammar table.

#include <string>
#include <string_view>

#include "grammar.hpp"

namespace pelm {

// Where on the command line a text is about: the program (both empty), a
// group (`pelm live`), or one command.
struct Scope {
  std::string_view group;
  const CommandSpec* command = nullptr;
};

// The words that name the scope on a command line: "pelm live signoff".
std::string full_name(const Scope& scope);

// "Usage: pelm setup [OPTIONS] ID\n".
std::string usage_line(const Scope& scope);

// A flag as usage shows it: "--from SENDER" for one that takes a value.
std::string flag_with_value(const FlagSpec& flag);

// "Exit status: 0 success; 1 ...; 2 ...." from the table (grammar.hpp).
std::string exit_status_text();

// What --help prints for the scope.
std::string help_text(const Scope& scope);

}  // namespace pelm
