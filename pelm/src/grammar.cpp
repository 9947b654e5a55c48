#include "grammar.hpp"

#include <array>

#include "commands.hpp"
#include "words.hpp"

namespace pelm {
namespace {

constexpr WordSpec kPerchId{"ID", "perch id", Slot::Id, true, false};
constexpr WordSpec kTo{"TO", "recipient perch", Slot::To, true, false};
constexpr WordSpec kFrom{"FROM", "sender (default: your perch)", Slot::From, false, false};
constexpr WordSpec kSelfId{"SELF_ID", "your perch (default: resolved)", Slot::OptId, false, false};

constexpr std::array kSetupWords{kPerchId};
constexpr std::array kSetupFlags{FlagSpec{
    "--worker", "register a worker perch (never offered for resume)", &Invocation::worker, {}}};

constexpr std::array kDeliverWords{kTo, kFrom};

constexpr std::array kSendFlags{
    FlagSpec{"--deferred", "store without waking the listener", &Invocation::deferred, {}}};

// Without --setup, --worker would turn an existing normal perch into a
// worker for good.
constexpr std::array kPollFlags{
    FlagSpec{"--setup", "register the perch first", &Invocation::setup, {}},
    FlagSpec{"--once", "exit after the first batch of messages", &Invocation::once, {}},
    FlagSpec{"--worker", "with --setup: register as a worker perch", &Invocation::worker,
             "--setup"}};

constexpr std::array kReplyWords{
    WordSpec{"TO", "perch being answered", Slot::To, true, false},
    WordSpec{"MY_ID", "your perch (default: resolved)", Slot::From, false, false}};

constexpr std::array kStopWords{WordSpec{"ID", "perch id", Slot::OptId, false, false}};
constexpr std::array kStopFlags{FlagSpec{"--all", "stop every listener", &Invocation::all, {}}};

constexpr std::array kListFlags{FlagSpec{"--all", "include offline perches", &Invocation::all, {}}};

constexpr std::array kRebootWords{
    WordSpec{"ID", "perch id (default: your perch)", Slot::OptId, false, false}};

constexpr std::array kSelfWords{kSelfId};

constexpr std::array kSignoffWords{
    WordSpec{"BOOL", "true or false (any letter case)", Slot::BoolWord, true, true}, kSelfId};

int run_setup(const Invocation& inv) {
  return cmd_setup(inv.id, inv.worker);
}
int run_deliver(const Invocation& inv) {
  return cmd_deliver(inv.to, inv.from, Delivery::Deliver);
}
int run_send(const Invocation& inv) {
  return cmd_deliver(inv.to, inv.from, inv.deferred ? Delivery::SendDeferred : Delivery::Send);
}
int run_poll(const Invocation& inv) {
  return cmd_poll(inv.id, inv.setup, inv.once, inv.worker);
}
int run_reply(const Invocation& inv) {
  return cmd_reply(inv.to, inv.from);
}
int run_stop(const Invocation& inv) {
  return cmd_stop(inv.opt_id, inv.all);
}
int run_list(const Invocation& inv) {
  return cmd_list(inv.all);
}
int run_session_resume(const Invocation&) {
  return cmd_session_resume();
}
int run_cleanup_session(const Invocation&) {
  return cmd_cleanup_session();
}
int run_reboot(const Invocation& inv) {
  return cmd_reboot(inv.opt_id);
}
int run_live_commune(const Invocation& inv) {
  return cmd_live_commune(inv.opt_id);
}
int run_live_psyche_upload(const Invocation& inv) {
  return cmd_live_psyche_upload(inv.opt_id);
}
int run_live_psyche_download(const Invocation& inv) {
  return cmd_live_psyche_download(inv.opt_id);
}
int run_live_signoff(const Invocation& inv) {
  // The parse has checked the word.
  return cmd_live_signoff(parse_bool_word(inv.bool_word).value_or(false), inv.opt_id);
}

constexpr std::array<CommandSpec, 14> kCommands{{
    {Subcommand::Setup,
     {},
     "setup",
     "Register a perch (prints READY:ID)",
     kSetupWords,
     kSetupFlags,
     {},
     run_setup},
    {Subcommand::Deliver,
     {},
     "deliver",
     "Deliver the message on stdin to perch TO",
     kDeliverWords,
     {},
     {},
     run_deliver},
    {Subcommand::Send,
     {},
     "send",
     "Send the message on stdin to perch TO",
     kDeliverWords,
     kSendFlags,
     {},
     run_send},
    {Subcommand::Poll,
     {},
     "poll",
     "Print pending messages for ID, then wait for more (never reads stdin)",
     kSetupWords,
     kPollFlags,
     {},
     run_poll},
    {Subcommand::Reply,
     {},
     "reply",
     "Answer the latest message MY_ID received from TO with the message on stdin",
     kReplyWords,
     {},
     {},
     run_reply},
    {Subcommand::Stop,
     {},
     "stop",
     "Stop a perch's listener (messages stay)",
     kStopWords,
     kStopFlags,
     "--all",
     run_stop},
    {Subcommand::List, {}, "list", "List online listeners", {}, kListFlags, {}, run_list},
    {Subcommand::SessionResume,
     {},
     "session-resume",
     "List the perches a new session can re-attach to (reads a hook payload)",
     {},
     {},
     {},
     run_session_resume},
    {Subcommand::CleanupSession,
     {},
     "cleanup-session",
     "Stop this session's listeners; remove its perches with nothing unread",
     {},
     {},
     {},
     run_cleanup_session},
    {Subcommand::Reboot,
     {},
     "reboot",
     "Stop a perch's listener and register it afresh",
     kRebootWords,
     {},
     {},
     run_reboot},
    {Subcommand::LiveCommune,
     "live",
     "commune",
     "Post the message on stdin to every other live perch",
     kSelfWords,
     {},
     {},
     run_live_commune},
    {Subcommand::LivePsycheUpload,
     "live",
     "psyche-upload",
     "Save your notes from stdin",
     kSelfWords,
     {},
     {},
     run_live_psyche_upload},
    {Subcommand::LivePsycheDownload,
     "live",
     "psyche-download",
     "Print your saved notes",
     kSelfWords,
     {},
     {},
     run_live_psyche_download},
    {Subcommand::LiveSignoff,
     "live",
     "signoff",
     "Leave the live registry; with true also stop your listener",
     kSignoffWords,
     {},
     {},
     run_live_signoff},
}};

constexpr std::array kGroups{GroupSpec{"live", "Commands of live agent sessions"}};

constexpr std::array kExitStatuses{
    TermSpec{"0", "success"},
    TermSpec{"1",
             "failure: no such perch, the caller's perch cannot be determined, no message "
             "to reply to, an I/O error, an unsafe store"},
    TermSpec{"2",
             "wrong command line or bad input: an invalid id, an empty message, a message "
             "over 16 MiB"},
};

constexpr std::array kEnvironment{
    TermSpec{"VESK_HOME", "the data directory (default: ~/.vesk)"},
    TermSpec{"PELM_SESSION_ID",
             "the caller's session: names the caller's perch where a command needs it"},
    TermSpec{"PELM_DURABLE",
             "1: every file pelm writes is flushed to stable storage before "
             "success is reported"},
    TermSpec{"PELM_HISTORY_KEEP",
             "how many handed-over messages a listener keeps for reply (default 1000; "
             "0 to 1000000000)"},
};

constexpr std::array kFiles{
    TermSpec{"$VESK_HOME/pelmery/ID/ready", "the perch is registered"},
    TermSpec{"$VESK_HOME/pelmery/ID/info.json", "the perch's record"},
    TermSpec{"$VESK_HOME/pelmery/ID/inbox/", "waiting messages"},
    TermSpec{"$VESK_HOME/pelmery/ID/read/", "handed-over messages, the history for reply"},
    TermSpec{"$VESK_HOME/pelmery/ID/listener.lock",
             "byte 0 held by the running listener, byte 1 by a change of the perch"},
    TermSpec{"$VESK_HOME/pelmery/ID/psyche.md", "live notes"},
};

}  // namespace

const std::string_view kProgramSummary = "pelm: messages between agent sessions through perches";

const std::string_view kHelpFooter =
    "Exit status: 0 success, 1 failure (no such perch, perch unknown, no messages),\n"
    "2 wrong command line or bad input.\n"
    "Data: VESK_HOME (default ~/.vesk). Identity: PELM_SESSION_ID.";

std::span<const CommandSpec> command_specs() {
  return kCommands;
}

std::span<const GroupSpec> group_specs() {
  return kGroups;
}

std::vector<Choice> choices_in(std::string_view group) {
  std::vector<Choice> choices;
  std::string_view last_group;
  for (const CommandSpec& spec : kCommands) {
    if (spec.group == group) {
      choices.push_back({spec.name, spec.summary});
    } else if (group.empty() && spec.group != last_group) {
      for (const GroupSpec& g : kGroups) {
        if (g.name == spec.group) {
          choices.push_back({g.name, g.summary});
        }
      }
    }
    last_group = spec.group;
  }
  return choices;
}

std::span<const TermSpec> exit_status_specs() {
  return kExitStatuses;
}

std::span<const TermSpec> environment_specs() {
  return kEnvironment;
}

std::span<const TermSpec> file_specs() {
  return kFiles;
}

}  // namespace pelm
