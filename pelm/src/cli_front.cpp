/*
 * Declares the whole command line to CLI11, with each word and flag bound to a field of one
 * Invocation, then parses it and looks up which command was named. A good line returns the filled
 * Invocation. Help, the version and mistakes all arrive as exceptions in one handler, which writes
 * the text and returns a status alone. For a mistake, the handler finds the innermost command
 * reached and words the complaint around its full name.
 */
#include "cli_front.hpp"

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli11.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "platform/std_streams.hpp"
#include "words.hpp"

namespace pelm {
namespace {

constexpr const char* kFooter =
    "Exit status: 0 success, 1 failure (no such perch, perch unknown, no messages),\n"
    "2 wrong command line or bad input.\n"
    "Data: VESK_HOME (default ~/.vesk). Identity: PELM_SESSION_ID.";

// The innermost subcommand that was named on the command line.
const CLI::App* innermost(const CLI::App* app) {
  // Without a filter, get_subcommands() lists the commands that were parsed, so the first one is
  // followed down. An app with none ends the recursion, which may be the root itself.
  for (const CLI::App* sub : app->get_subcommands()) {
    return innermost(sub);
  }
  return app;
}

// The words that name `app` on a command line: "pelm live signoff".
std::string full_name(const CLI::App* app) {
  // Parents are put in front one at a time: "signoff", "live signoff", "pelm live signoff".
  std::string name = app->get_name();
  for (const CLI::App* up = app->get_parent(); up != nullptr; up = up->get_parent()) {
    name = up->get_name() + " " + name;
  }
  return name;
}

// What a wrong command line gets on standard error: one line saying what is
// wrong, then the usage line of the command meant and where to read more. A
// missing command shows the commands to choose from instead.
std::string usage_error(const CLI::App& app, const CLI::Formatter& formatter,
                        const CLI::ParseError& error) {
  const CLI::App* where = innermost(&app);
  const std::string name = full_name(where);
  std::vector<std::string> commands;
  // The empty filter makes this list the declared subcommands, parsed or not. They tell a group
  // from a plain command and serve as candidates for the spelling hint.
  for (const CLI::App* sub : where->get_subcommands({})) {
    commands.push_back(sub->get_name());
  }
  std::string complaint = error.what();
  // True when a group was reached but none of its commands was recognised. CLI11's own message
  // would only say that a subcommand is missing, so the first leftover word is named instead. In
  // other cases the text of the exception stands.
  if (!commands.empty() && where->get_subcommands().empty()) {
    const std::vector<std::string> rest = where->remaining();
    if (rest.empty()) {
      // The parent's name is passed as a prefix so that the usage line of "live" reads "pelm
      // live"; the root has no parent and needs none.
      const CLI::App* up = where->get_parent();
      return "pelm: a command is required\n" + where->help(up ? full_name(up) : "");
    }
    if (rest.front().starts_with('-')) {
      complaint = "'" + shown(rest.front()) + "' is not a " + name + " option.";
    } else {
      complaint = "'" + shown(rest.front()) + "' is not a " + name + " command.";
      if (auto meant = nearest_word(rest.front(), commands)) {
        complaint += " Did you mean '" + *meant + "'?";
      }
    }
  }
  return "pelm: " + complaint + "\n" + formatter.make_usage(where, name) + "Run '" + name +
         " --help' for more information.\n";
}

// pelm's options are flags: present or not. A value given to one
// ("--setup=false") is refused rather than read, so that no spelling can
// mean the opposite of what the flag's presence says.
void refuse_flag_values(int argc, char** argv) {
  // This looks at the raw words because a parsed flag no longer shows how it was spelled.
  // "--setup=false" is refused with the advice to write "--setup"; words with a single dash are
  // not looked at.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg == "--") {
      return;  // positional words from here on
    }
    if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
      throw CLI::ValidationError("'" + shown(arg) + "': options take no value; write '" +
                                 shown(arg.substr(0, arg.find('='))) + "' or leave it out.");
    }
  }
}

}  // namespace

FrontEndResult parse_full_command_line(int argc, char** argv) {
  use_standard_streams();
  CLI::App app{"pelm: messages between agent sessions through perches", "pelm"};
  app.footer(kFooter);
  // Exactly one command is required, so a bare "pelm" fails the parse and reaches usage_error().
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pelm ") + PELM_VERSION,
                       "Print the version and exit");
  auto formatter = std::make_shared<CLI::Formatter>();
  formatter->label("SUBCOMMAND", "COMMAND");
  app.formatter(formatter);  // the commands added below share both
  app.group("Commands");

  // CLI11 keeps references to these fields and writes through them during the parse, so the object
  // must outlive it. Commands share fields, as only one command is run: stop and list both set
  // `all`, and reply stores MY_ID in `from`, where deliver and send keep the sender.
  Invocation inv;

  auto* setup = app.add_subcommand("setup", "Register a perch (prints READY:ID)");
  setup->add_option("ID", inv.id, "perch id")->required();
  setup->add_flag("--worker", inv.worker, "register a worker perch (never offered for resume)");

  auto* deliver = app.add_subcommand("deliver", "Deliver the message on stdin to perch TO");
  deliver->add_option("TO", inv.to, "recipient perch")->required();
  deliver->add_option("FROM", inv.from, "sender (default: your perch)");

  auto* send = app.add_subcommand("send", "Send the message on stdin to perch TO");
  send->add_option("TO", inv.to, "recipient perch")->required();
  send->add_option("FROM", inv.from, "sender (default: your perch)");
  send->add_flag("--deferred", inv.deferred, "store without waking the listener");

  auto* poll = app.add_subcommand(
      "poll", "Print pending messages for ID, then wait for more (never reads stdin)");
  poll->add_option("ID", inv.id, "perch id")->required();
  auto* poll_setup = poll->add_flag("--setup", inv.setup, "register the perch first");
  poll->add_flag("--once", inv.once, "exit after the first batch of messages");
  // Without --setup, --worker would turn an existing normal perch into a
  // worker for good: refused.
  poll->add_flag("--worker", inv.worker, "with --setup: register as a worker perch")
      ->needs(poll_setup);

  auto* reply = app.add_subcommand(
      "reply", "Answer the latest message MY_ID received from TO with the message on stdin");
  reply->add_option("TO", inv.to, "perch being answered")->required();
  reply->add_option("MY_ID", inv.from, "your perch (default: resolved)");

  auto* stop = app.add_subcommand("stop", "Stop a perch's listener (messages stay)");
  stop->add_option("ID", inv.opt_id, "perch id");
  stop->add_flag("--all", inv.all, "stop every listener");

  auto* list = app.add_subcommand("list", "List online listeners");
  list->add_flag("--all", inv.all, "include offline perches");

  auto* resume = app.add_subcommand(
      "session-resume", "List the perches a new session can re-attach to (reads a hook payload)");
  auto* cleanup = app.add_subcommand(
      "cleanup-session", "Stop this session's listeners; remove its perches with nothing unread");

  auto* reboot = app.add_subcommand("reboot", "Stop a perch's listener and register it afresh");
  reboot->add_option("ID", inv.opt_id, "perch id (default: your perch)");

  auto* live = app.add_subcommand("live", "Commands of live agent sessions");
  // The group needs a command of its own, so "pelm live" alone is a mistake too.
  live->require_subcommand(1);
  auto* commune =
      live->add_subcommand("commune", "Post the message on stdin to every other live perch");
  commune->add_option("SELF_ID", inv.opt_id, "your perch (default: resolved)");
  auto* upload = live->add_subcommand("psyche-upload", "Save your notes from stdin");
  upload->add_option("SELF_ID", inv.opt_id, "your perch (default: resolved)");
  auto* download = live->add_subcommand("psyche-download", "Print your saved notes");
  download->add_option("SELF_ID", inv.opt_id, "your perch (default: resolved)");
  auto* signoff =
      live->add_subcommand("signoff", "Leave the live registry; with true also stop your listener");
  // The validator accepts a word by returning an empty string; other text becomes the error
  // message. The truth value is not kept here: bool_word holds the word as text.
  signoff->add_option("BOOL", inv.bool_word, "true or false (any letter case)")
      ->required()
      ->check(CLI::Validator(
          [](std::string& word) {
            return parse_bool_word(word) ? std::string() : "must be true or false";
          },
          "true|false"));
  signoff->add_option("SELF_ID", inv.opt_id, "your perch (default: resolved)");

  for (CLI::App* sub : {setup, deliver, send, poll, reply, stop, list, resume, cleanup, reboot,
                        live, commune, upload, download, signoff}) {
    sub->footer(kFooter);
  }

  try {
    // The order decides which message wins: parse() throws for help, the version and its own
    // errors before flag values are looked at, so "--help" is answered even beside
    // "--setup=false".
    app.parse(argc, argv);
    refuse_flag_values(argc, argv);
    // Equal values mean that both or neither were given: "stop" compares false with false and
    // "stop a --all" true with true, and both are refused. "stop a" compares true with false and
    // passes.
    if (stop->parsed() && (inv.opt_id.has_value() == inv.all)) {
      throw CLI::ValidationError("stop: give either one ID or --all");
    }
  } catch (const CLI::ParseError& e) {
    // CLI11 reports help and the version by throwing as well; the success exit code tells them
    // from mistakes.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      // --help, --version: written whole, and a failed write is a failure.
      std::ostringstream text;
      (void)app.exit(e, text, text);
      try {
        print(text.str());
      } catch (const Failure& f) {
        say(f.what());
        return {std::nullopt, f.status()};
      }
      return {std::nullopt, kExitOk};
    }
    (void)platform::write_stderr(usage_error(app, *formatter, e));
    return {std::nullopt, kExitUsage};
  }

  // `live` has no row: it is parsed together with one of its commands, and that command's row
  // gives the result. Since a single command is parsed, the order of rows does not matter. A new
  // command needs a row here as well as its declaration above.
  const std::pair<const CLI::App*, Command> parsed[] = {
      {setup, Command::Setup},
      {deliver, Command::Deliver},
      {send, Command::Send},
      {poll, Command::Poll},
      {reply, Command::Reply},
      {stop, Command::Stop},
      {list, Command::List},
      {resume, Command::SessionResume},
      {cleanup, Command::CleanupSession},
      {reboot, Command::Reboot},
      {commune, Command::LiveCommune},
      {upload, Command::LivePsycheUpload},
      {download, Command::LivePsycheDownload},
      {signoff, Command::LiveSignoff},
  };
  for (const auto& [sub, command] : parsed) {
    if (sub->parsed()) {
      inv.command = command;
      return {inv, kExitOk};
    }
  }
  // Both levels require a subcommand, so a successful parse has matched a row above; this return
  // covers a command left out of the table.
  return {std::nullopt, kExitUsage};
}

}  // namespace pelm
