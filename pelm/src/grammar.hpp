#pragma once

// pelm's command line, written down once: every command with its words, its
// flags, their help texts and what it runs. Parsing, the checks beyond the
// shape of a line, usage lines, --help and the typo hint all read this table
// (command_line.cpp, usage_text.cpp); nothing else names a command or a flag.

#include <span>
#include <string_view>
#include <vector>

#include "invocation.hpp"

namespace pelm {

// Where a positional word goes in the Invocation.
enum class Slot { Id, To, Caller, BoolWord };

// What a positional word is (for its checks and its completion).
enum class WordKind {
  Perch,    // a perch id
  Bool,     // "true" or "false" in any letter case
  Command,  // the name of a command (help)
};

struct WordSpec {
  std::string_view name;  // as usage lines show it: "ID"
  std::string_view help;
  Slot slot;
  bool required;
  WordKind kind = WordKind::Perch;
};

// An option: a switch, or one that takes the next word as its value.
struct FlagSpec {
  std::string_view name;  // "--worker"
  std::string_view help;
  bool Invocation::*field = nullptr;   // a switch: set when given
  std::string_view needs = {};         // a flag this one is only given with, or empty
  OptId Invocation::*value = nullptr;  // an option with a value: receives it
  std::string_view value_name = {};    // as usage lines show the value: "SENDER"
  bool perch_value = false;            // the value is a perch id (for completion)
};

struct CommandSpec {
  std::string_view group;  // "live" for `pelm live NAME`; empty at the top
  std::string_view name;
  std::string_view summary;
  std::span<const WordSpec> words;
  std::span<const FlagSpec> flags;
  // When not empty: exactly one of the first word and this flag is given.
  std::string_view word_or_flag;
  // What runs (commands.hpp); null for `help`, which the parse answers.
  int (*run)(const Invocation&);
};

// A word that leads to commands of its own: `pelm live`.
struct GroupSpec {
  std::string_view name;
  std::string_view summary;
};

// Every command, in the order help lists them.
std::span<const CommandSpec> command_specs();

// Every group; help lists each before the first command it leads to.
std::span<const GroupSpec> group_specs();

// A word that may come next on a command line, with its summary.
struct Choice {
  std::string_view name;
  std::string_view summary;
};

// What may follow `pelm` (`group` empty) or `pelm GROUP`: that group's
// commands and, at the top, each group once, where its first command stands;
// in table order.
std::vector<Choice> choices_in(std::string_view group);

// What the manual page says beyond the commands: a name and its meaning.
struct TermSpec {
  std::string_view name;
  std::string meaning;
};

// Exit statuses, the environment variables pelm reads, and the files under
// the data directory.
std::span<const TermSpec> exit_status_specs();
std::span<const TermSpec> environment_specs();
std::span<const TermSpec> file_specs();

// The markers pelm writes on standard error, each with its meaning.
std::span<const TermSpec> marker_specs();

// Examples for the manual page: a command line and what it does.
std::span<const TermSpec> example_specs();

// For the manual page: how poll and history print a message, and which
// perch ids are accepted.
extern const std::string_view kFrameFormat;
extern const std::string_view kIdRules;

// The program's one-line description, and the note every help text ends
// with after the exit statuses.
extern const std::string_view kProgramSummary;
extern const std::string_view kHelpNote;

}  // namespace pelm
