/*
 * Holds the command line as data: each command row joins its words, its flags and the function
 * that runs it. Words name a slot and flags point to members of Invocation, so a parser can fill
 * one without knowing any command and hand it to the row's function. Rows only view the word and
 * flag arrays above them, and most functions at the end return spans over the tables; choices_in()
 * instead builds a list from the command rows. The other tables and texts are documentation that
 * must agree with the commands.
 */
#include "grammar.hpp"

#include <array>

#include "commands.hpp"
#include "message.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

constexpr WordSpec kPerchId{"ID", "perch id", Slot::Id, true};
constexpr WordSpec kTo{"TO", "recipient perch", Slot::To, true};
constexpr WordSpec kFrom{"FROM", "sender (default: your perch)", Slot::Caller, false};
// Fills the same slot as kFrom under another name. As the word is optional, a command must cope
// with an empty slot, as cmd_reply does by passing it to resolve_caller().
constexpr WordSpec kSelfId{"SELF_ID", "your perch (default: resolved)", Slot::Caller, false};

// Shared with the rows of poll, history and remove, so a word added here reaches those commands
// too.
constexpr std::array kSetupWords{kPerchId};
constexpr std::array kSetupFlags{FlagSpec{
    "--worker", "register a worker perch (never offered for resume)", &Invocation::worker}};

constexpr std::array kDeliverWords{kTo, kFrom};

constexpr std::array kSendFlags{
    FlagSpec{"--deferred", "store without waking the listener", &Invocation::deferred}};

// Without --setup, --worker would turn an existing normal perch into a
// worker for good.
constexpr std::array kPollFlags{
    FlagSpec{"--setup", "register the perch first", &Invocation::setup},
    FlagSpec{"--once",
             "print the messages waiting (after waiting for one if there are none), then exit; "
             "what arrives meanwhile waits for the next poll",
             &Invocation::once},
    FlagSpec{"--worker", "with --setup: register as a worker perch", &Invocation::worker,
             "--setup"}};

constexpr std::array kReplyWords{
    WordSpec{"TO", "perch being answered", Slot::To, true},
    WordSpec{"MY_ID", "your perch (default: resolved)", Slot::Caller, false}};

// Options with a value leave `field` null and set `value` instead. The number of -n lands in an
// OptId like a name, so the table neither converts nor bounds it.
constexpr std::array kHistoryFlags{
    FlagSpec{
        "--from", "only messages from SENDER", nullptr, {}, &Invocation::sender, "SENDER", true},
    FlagSpec{
        "-n", "only the newest N messages (default 10)", nullptr, {}, &Invocation::count, "N"}};

// Not required, because --all can take its place; the stop row's word_or_flag demands exactly one
// of the two. cmd_stop relies on that and reads `id` whenever `all` is unset.
constexpr std::array kStopWords{WordSpec{"ID", "perch id", Slot::Id, false}};
constexpr std::array kStopFlags{FlagSpec{"--all", "stop every listener", &Invocation::all}};

constexpr std::array kListFlags{
    FlagSpec{"--all", "include offline perches", &Invocation::all},
    FlagSpec{"--json", "print one JSON document (for programs)", &Invocation::json}};

constexpr std::array kRemoveFlags{FlagSpec{
    "--discard", "remove it even with unread messages, which are deleted", &Invocation::discard}};

constexpr std::array kResumeFlags{
    FlagSpec{"--json", "print one JSON document (for programs)", &Invocation::json}};

// Goes into Slot::Caller rather than Slot::Id so that it may be left out: cmd_reboot resolves an
// empty caller to a perch.
constexpr std::array kRebootWords{
    WordSpec{"ID", "perch id (default: your perch)", Slot::Caller, false}};

constexpr std::array kSelfWords{kSelfId};

// The required word stands first: with SELF_ID in front, a lone `true` could be taken for a perch
// id.
constexpr std::array kSignoffWords{
    WordSpec{"BOOL", "true or false (any letter case)", Slot::BoolWord, true, WordKind::Bool},
    kSelfId};

// A command name borrows Slot::Id here; its kind is what tells the checks that it is no perch id.
constexpr std::array kHelpWords{
    WordSpec{"COMMAND", "a command, or live and a command", Slot::Id, false, WordKind::Command}};

// The size is written out, so a new row needs 17 raised: too small does not compile, too large
// leaves blank rows with an empty name and a null `run`. Keep the rows of a group together, since
// choices_in() notices a group only by comparing neighbouring rows. Test `run` before calling it,
// because help has none.
constexpr std::array<CommandSpec, 17> kCommands{{
    {{}, "setup", "Register a perch (prints READY:ID)", kSetupWords, kSetupFlags, {}, cmd_setup},
    {{}, "deliver", "Deliver the message on stdin to perch TO", kDeliverWords, {}, {}, cmd_deliver},
    {{}, "send", "Send the message on stdin to perch TO", kDeliverWords, kSendFlags, {}, cmd_send},
    {{},
     "poll",
     "Print pending messages for ID, then wait for more (never reads stdin)",
     kSetupWords,
     kPollFlags,
     {},
     cmd_poll},
    {{},
     "reply",
     "Answer the latest message MY_ID received from TO with the message on stdin",
     kReplyWords,
     {},
     {},
     cmd_reply},
    {{},
     "history",
     "Print messages ID has received and read, newest last, as poll prints them",
     kSetupWords,
     kHistoryFlags,
     {},
     cmd_history},
    {{},
     "stop",
     "Stop a perch's listener (messages stay)",
     kStopWords,
     kStopFlags,
     "--all",
     cmd_stop},
    {{}, "list", "List online listeners", {}, kListFlags, {}, cmd_list},
    {{},
     "remove",
     "Stop a perch's listener and remove the perch if it holds nothing unread",
     kSetupWords,
     kRemoveFlags,
     {},
     cmd_remove},
    {{},
     "session-resume",
     "List the perches a new session can re-attach to (reads a hook payload)",
     {},
     kResumeFlags,
     {},
     cmd_session_resume},
    {{},
     "cleanup-session",
     "Stop this session's listeners; remove its perches with nothing unread",
     {},
     {},
     {},
     cmd_cleanup_session},
    {{},
     "reboot",
     "Stop a perch's listener and register it afresh",
     kRebootWords,
     {},
     {},
     cmd_reboot},
    {"live",
     "commune",
     "Post the message on stdin to every other live perch",
     kSelfWords,
     {},
     {},
     cmd_live_commune},
    {"live",
     "psyche-upload",
     "Save your notes from stdin",
     kSelfWords,
     {},
     {},
     cmd_live_psyche_upload},
    {"live",
     "psyche-download",
     "Print your saved notes",
     kSelfWords,
     {},
     {},
     cmd_live_psyche_download},
    {"live",
     "signoff",
     "Leave the live registry; with true also stop your listener",
     kSignoffWords,
     {},
     {},
     cmd_live_signoff},
    // Read by the command line itself: `pelm help stop` is `pelm stop --help`.
    {{}, "help", "Print the help of pelm or of a command", kHelpWords, {}, {}, nullptr},
}};

// Each group used in kCommands needs an entry of the same name; without one, choices_in("")
// silently leaves it out.
constexpr std::array kGroups{GroupSpec{"live", "Commands of live agent sessions"}};

// const rather than constexpr, like the tables after it, because `meaning` is a std::string built
// when the program starts. Static initialisers in other files must not read these tables, which
// may not be built yet.
const std::array kExitStatuses{
    TermSpec{"0", "success"},
    TermSpec{"1",
             "failure: no such perch, the caller's perch cannot be determined, no message "
             "to reply to, unread messages in a perch to remove, a listener that does not "
             "stop, an I/O error, an unsafe store"},
    TermSpec{"2",
             "wrong command line or bad input: an invalid id, an empty message, a message "
             "over " +
                 std::string(kMaxBodyText)},
};

const std::array kEnvironment{
    TermSpec{"VESK_HOME", "the data directory (default: ~/.vesk)"},
    TermSpec{"PELM_SESSION_ID",
             "the caller's session: names the caller's perch where a command needs it"},
    TermSpec{"PELM_DURABLE",
             "1: every file pelm writes is flushed to stable storage before "
             "success is reported (without it, a power loss may lose the last seconds of "
             "writes; any process crash loses nothing)"},
    TermSpec{"PELM_HISTORY_KEEP",
             "how many handed-over messages a listener keeps for reply and history (default " +
                 std::to_string(kDefaultHistoryKeep) + "; 0 to " + std::to_string(kMaxHistoryKeep) +
                 "; the latest message of every sender is "
                 "kept beyond them)"},
};

const std::array kFiles{
    TermSpec{"$VESK_HOME/pelmery/ID/ready", "the perch is registered"},
    TermSpec{"$VESK_HOME/pelmery/ID/info.json", "the perch's record"},
    TermSpec{"$VESK_HOME/pelmery/ID/inbox/", "waiting messages"},
    TermSpec{"$VESK_HOME/pelmery/ID/read/",
             "handed-over messages, the history for reply and history"},
    TermSpec{"$VESK_HOME/pelmery/ID/listener.lock",
             "byte 0 held by the running listener, byte 1 by a change of the perch"},
    TermSpec{"$VESK_HOME/pelmery/ID/psyche.md", "live notes"},
    TermSpec{"$VESK_HOME/sessions/KEY.json",
             "the session index: {\"SESSION\":[\"ID\",...]}, the perches pelm registered for "
             "a session, where the caller's perch is looked for first; updated under "
             "sessions/.lock and replaced atomically"},
    TermSpec{"~/.claude/LIVE_AGENT_IDS.json",
             "the live registry: {\"ids\":[...],\"last_used\":\"...\"}, the perches of live "
             "sessions; updated under LIVE_AGENT_IDS.json.lock and replaced atomically"},
};

// The commands spell their markers out as literals, so renaming one means editing both places.
// READY:ID goes out through say(), while NO_PERCH:ID and NO_MESSAGES:ID open the text of a
// Failure.
const std::array kMarkers{
    TermSpec{"READY:ID", "setup (or poll --setup, reboot) registered the perch"},
    TermSpec{"SENT:ID", "the message is stored for ID (deliver, send, live commune)"},
    TermSpec{"NO_PERCH:ID",
             "no perch ID is registered; nothing was stored (exit 1), and a line after it "
             "says how to register one"},
    TermSpec{"REPLIED:ID", "the reply is stored for ID"},
    TermSpec{"NO_MESSAGES:ID", "ID has received no message from TO to reply to (exit 1)"},
    TermSpec{"STOPPED:ID",
             "the listener of ID is not running (any more); STOPPED:all for stop "
             "--all"},
    TermSpec{"REMOVED:ID", "the perch is removed (remove, cleanup-session)"},
    TermSpec{"KEPT:ID",
             "the perch is kept: it holds unread messages, or a listener took it up "
             "again"},
    TermSpec{"SAVED:ID", "live psyche-upload saved the notes"},
    TermSpec{"SIGNED_OFF:ID", "live signoff took the perch out of the live registry"},
};

// The recipient comes first in send and reply alike, so the names swap: bob writes with `send
// alice bob`, alice answers with `reply bob alice`.
const std::array kExamples{
    TermSpec{"pelm setup alice; pelm poll alice",
             "register the perch alice and print its messages as they come (in one terminal)"},
    TermSpec{"echo hello | pelm send alice bob", "send \"hello\" to alice as bob"},
    TermSpec{"echo thanks | pelm reply bob alice",
             "answer the latest message alice received from bob"},
    TermSpec{"pelm history alice --from bob -n 5",
             "print the last five messages alice received from bob and has read"},
    TermSpec{"pelm list --all --json", "every perch, as one JSON document"},
    TermSpec{"pelm remove alice", "end alice's listener and remove the perch if nothing is unread"},
};

}  // namespace

// Describes what format_for_listener() produces and has to change with it. A body of just `hello`
// gives bytes=5, as the line feed after the body is not counted.
const std::string_view kFrameFormat =
    "poll and history print each message as a frame: the line "
    "\"__REPLY_TO__:FROM sender=unverified bytes=N end=TOKEN\", exactly N bytes of the body, "
    "a line feed, and the line \"__END__:TOKEN\". TOKEN is 32 hex digits drawn afresh for "
    "each message after its body was written, so no body can contain its own end line; a "
    "reader may count N bytes or read lines up to the end line with the header's token. FROM "
    "is a valid perch id, but only the sender's claim: any caller may send under any name, so "
    "a sender is as trustworthy as everyone who can run pelm as this user.";

// Text only: commands enforce the rules through require_valid_id(). By them `a.b` is accepted,
// while `.a`, `a.` and `con.txt` are refused.
const std::string_view kIdRules =
    "A perch id is 1 to 64 of the letters A-Z and a-z, the digits, '.', '_' and '-'; it does "
    "not start with '-' or '.', does not end with '.', and is no Windows device name (CON, "
    "PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, in any letter case, also with an extension). Other "
    "ids are refused (exit 2) before anything is touched.";

const std::string_view kProgramSummary = "pelm: messages between agent sessions through perches";

const std::string_view kHelpNote =
    "Data: VESK_HOME (default ~/.vesk). Identity: PELM_SESSION_ID. More: man pelm.";

std::span<const CommandSpec> command_specs() {
  return kCommands;
}

std::span<const GroupSpec> group_specs() {
  return kGroups;
}

// With the present table an empty group gives 14 choices: the twelve commands up to reboot, then
// live, then help. "live" gives its four commands, and an unknown group matches no row and gives
// an empty list.
std::vector<Choice> choices_in(std::string_view group) {
  std::vector<Choice> choices;
  // The group of the row before, empty at the start, so that a run of rows of one group adds that
  // group once.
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
    // Set for every row, added or not: at `live psyche-upload` it already holds "live", so the
    // group is not listed again.
    last_group = spec.group;
  }
  return choices;
}

// This and the four functions below return views, not copies; the tables behind them last until
// the program exits.
std::span<const TermSpec> exit_status_specs() {
  return kExitStatuses;
}

std::span<const TermSpec> environment_specs() {
  return kEnvironment;
}

std::span<const TermSpec> file_specs() {
  return kFiles;
}

std::span<const TermSpec> marker_specs() {
  return kMarkers;
}

std::span<const TermSpec> example_specs() {
  return kExamples;
}

}  // namespace pelm
