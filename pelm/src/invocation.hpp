#pragma once

// What a command line asks pelm to do (filled by command_line.hpp from the
// grammar table, grammar.hpp), and how it is run.

#include <optional>
#include <string>

#include "commands.hpp"

namespace pelm {

// Which of pelm's commands a command line names.
enum class Subcommand {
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
  Subcommand command = Subcommand::List;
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

// Runs the command the grammar table names for it; returns its exit status or
// throws Failure.
int run_invocation(const Invocation& invocation);

// The words that name the invocation's command: "pelm live commune".
std::string command_name(const Invocation& invocation);

}  // namespace pelm
