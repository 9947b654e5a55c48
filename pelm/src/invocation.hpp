#pragma once

// What a command line asks pelm to do: the command (its entry in the grammar
// table, grammar.hpp, which says what runs) and the words and options given,
// filled by command_line.hpp.

#include <optional>
#include <string>

namespace pelm {

using OptId = std::optional<std::string>;

struct CommandSpec;

struct Invocation {
  const CommandSpec* command = nullptr;
  std::string id;         // the perch acted on: setup, poll, stop, remove, history
  std::string to;         // the recipient: deliver, send, reply
  OptId caller;           // the caller's own perch when given (FROM, MY_ID, SELF_ID, reboot's ID)
  std::string bool_word;  // live signoff
  OptId sender;           // history --from
  OptId count;            // history -n
  bool setup = false;
  bool once = false;
  bool all = false;
  bool deferred = false;
  bool worker = false;
  bool json = false;
  bool discard = false;

  bool operator==(const Invocation&) const = default;
};

// Runs the command the invocation names; returns its exit status or throws
// Failure.
int run_invocation(const Invocation& invocation);

// The words that name the invocation's command: "pelm live commune".
std::string command_name(const Invocation& invocation);

}  // namespace pelm
