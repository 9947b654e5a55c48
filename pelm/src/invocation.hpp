#pragma once

// What a command line asks pelm to do, and how it is run. Two parsers fill
// an Invocation: a quick one for plain, well-formed command lines (the names
// of a command, its options and positional words, nothing else), and the full
// CLI11 front end (cli_front.hpp) for everything else: help, the version,
// mistakes and their explanations. The quick one only takes command lines
// that the full one reads the same way; any other it leaves to the full one.

#include <optional>
#include <string>

#include "commands.hpp"

namespace pelm {

enum class Command {
  Setup,
  Deliver,
  Send,
  Poll,
  Reply,
  Stop,
  List,
  SessionResume,
  CleanupSession,
  Reboot,
  LiveCommune,
  LivePsycheUpload,
  LivePsycheDownload,
  LiveSignoff,
};

struct Invocation {
  Command command = Command::List;
  std::string id;         // setup, poll
  std::string to;         // deliver, send, reply
  OptId from;             // deliver, send (FROM), reply (MY_ID)
  OptId opt_id;           // stop, reboot, live (SELF_ID)
  std::string bool_word;  // live signoff
  bool setup = false;
  bool once = false;
  bool all = false;
  bool deferred = false;
  bool worker = false;

  bool operator==(const Invocation&) const = default;
};

// The invocation of a plain command line, or nothing when the full front end
// has to read it (options it does not know, help, a word that could be read
// in two ways, a mistake).
std::optional<Invocation> parse_plain_command_line(int argc, const char* const* argv);

// Runs the command; returns its exit status or throws Failure.
int run_invocation(const Invocation& invocation);

}  // namespace pelm
