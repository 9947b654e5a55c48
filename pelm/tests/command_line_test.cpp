// pelm's command line as the grammar table reads it: what each well-formed
// line runs, and what help, the version and each kind of mistake print.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "grammar.hpp"

namespace pelm {
namespace {

using Outcome = CommandLine::Outcome;

// Lets a test write the words as a braced list, as in parse({"live", "--help"}), without the
// program's name in front.
CommandLine parse(const std::vector<std::string_view>& words) {
  return parse_command_line(words);
}

// Labels a failure with the words that were parsed. The brackets keep empty words and words with
// spaces apart: "deliver" and "" give [deliver][], while "deliver" and "a b" give [deliver][a b].
std::string joined(const std::vector<std::string_view>& words) {
  std::string s;
  for (std::string_view w : words) {
    s += "[" + std::string(w) + "]";
  }
  return s;
}

// One well-formed line and the whole Invocation it must give. Because the Invocation is compared
// as one value, a row sets just the fields its words should change, and the others are expected to
// keep their defaults.
struct Runs {
  std::vector<std::string_view> words;  // after "pelm"
  Invocation expected;
};

// What runs for `command` ("setup", "live signoff").
Invocation inv(std::string_view command) {
  Invocation i;
  for (const CommandSpec& spec : command_specs()) {
    // The name is built as a user types it: group "live" and name "commune" give "live commune",
    // while a command without a group goes by its name alone.
    const std::string name = spec.group.empty()
                                 ? std::string(spec.name)
                                 : std::string(spec.group) + " " + std::string(spec.name);
    if (name == command) {
      // Points at the table's own entry, not at a copy, so the entries of command_specs() must
      // outlive the Invocation.
      i.command = &spec;
    }
  }
  // An ASSERT macro cannot be used in a function that returns a value, so an unknown name is
  // recorded as a failure and the Invocation comes back with a null command.
  EXPECT_NE(i.command, nullptr) << command;
  return i;
}

// Starts from inv(command) and lets `set` change the result in place. It is a template so that
// each row can pass its own lambda; the lambdas take auto& and must keep the reference, since
// changes to a copy would be lost.
template <class F>
Invocation with(std::string_view command, F set) {
  Invocation i = inv(command);
  set(i);
  return i;
}

// Covers the order of words and flags, repeated flags, optional words and "--". Values are
// expected just as typed: "TRUE" stays "TRUE" in bool_word, and the count is the text "3", not a
// number, so reading their meaning is left for later.
TEST(CommandLine, WellFormedLinesRunTheirCommand) {
  const std::vector<Runs> lines = {
      {{"setup", "a"}, with("setup", [](auto& i) { i.id = "a"; })},
      {{"setup", "--worker", "a"}, with("setup", [](auto& i) { i.id = "a", i.worker = true; })},
      {{"deliver", "to"}, with("deliver", [](auto& i) { i.to = "to"; })},
      {{"deliver", "to", "from"}, with("deliver", [](auto& i) { i.to = "to", i.caller = "from"; })},
      {{"send", "to", "from", "--deferred"},
       with("send", [](auto& i) { i.to = "to", i.caller = "from", i.deferred = true; })},
      {{"send", "--deferred", "to"}, with("send", [](auto& i) { i.to = "to", i.deferred = true; })},
      {{"send", "to", "--deferred", "--deferred"},
       with("send", [](auto& i) { i.to = "to", i.deferred = true; })},
      {{"send", "to"}, with("send", [](auto& i) { i.to = "to"; })},
      {{"poll", "p", "--setup", "--once"},
       with("poll", [](auto& i) { i.id = "p", i.setup = true, i.once = true; })},
      {{"poll", "--once", "p"}, with("poll", [](auto& i) { i.id = "p", i.once = true; })},
      {{"poll", "p", "--setup", "--worker"},
       with("poll", [](auto& i) { i.id = "p", i.setup = true, i.worker = true; })},
      {{"poll", "p"}, with("poll", [](auto& i) { i.id = "p"; })},
      {{"reply", "to", "me"}, with("reply", [](auto& i) { i.to = "to", i.caller = "me"; })},
      {{"reply", "to"}, with("reply", [](auto& i) { i.to = "to"; })},
      {{"stop", "x"}, with("stop", [](auto& i) { i.id = "x"; })},
      {{"stop", "--all"}, with("stop", [](auto& i) { i.all = true; })},
      {{"list"}, inv("list")},
      {{"list", "--all"}, with("list", [](auto& i) { i.all = true; })},
      {{"session-resume"}, inv("session-resume")},
      {{"cleanup-session"}, inv("cleanup-session")},
      {{"reboot"}, inv("reboot")},
      {{"reboot", "r"}, with("reboot", [](auto& i) { i.caller = "r"; })},
      {{"live", "commune"}, inv("live commune")},
      {{"live", "commune", "me"}, with("live commune", [](auto& i) { i.caller = "me"; })},
      {{"live", "psyche-upload", "me"},
       with("live psyche-upload", [](auto& i) { i.caller = "me"; })},
      {{"live", "psyche-download"}, inv("live psyche-download")},
      {{"live", "signoff", "TRUE"}, with("live signoff", [](auto& i) { i.bool_word = "TRUE"; })},
      {{"live", "signoff", "false", "me"},
       with("live signoff", [](auto& i) { i.bool_word = "false", i.caller = "me"; })},
      // Words that are no ids still reach the command, which refuses them;
      // a command's name is a word like any other after the command.
      {{"setup", "bad/id"}, with("setup", [](auto& i) { i.id = "bad/id"; })},
      {{"deliver", "a b", "x=y"}, with("deliver", [](auto& i) { i.to = "a b", i.caller = "x=y"; })},
      {{"deliver", ""}, inv("deliver")},
      {{"deliver", "list"}, with("deliver", [](auto& i) { i.to = "list"; })},
      {{"setup", "-"}, with("setup", [](auto& i) { i.id = "-"; })},
      // After "--" every word is positional.
      {{"deliver", "--", "-x"}, with("deliver", [](auto& i) { i.to = "-x"; })},
      {{"stop", "--", "--all"}, with("stop", [](auto& i) { i.id = "--all"; })},
      {{"history", "a", "--from", "b", "-n", "3"},
       with("history", [](auto& i) { i.id = "a", i.sender = "b", i.count = "3"; })},
      // A value is the next word, whatever it looks like.
      {{"history", "-n", "--from", "a"},
       with("history", [](auto& i) { i.id = "a", i.count = "--from"; })},
      {{"history", "a"}, with("history", [](auto& i) { i.id = "a"; })},
      {{"list", "--json", "--all"}, with("list", [](auto& i) { i.all = true, i.json = true; })},
      {{"session-resume", "--json"}, with("session-resume", [](auto& i) { i.json = true; })},
      {{"remove", "a"}, with("remove", [](auto& i) { i.id = "a"; })},
      {{"remove", "--discard", "a"}, with("remove", [](auto& i) { i.id = "a", i.discard = true; })},
  };
  for (const Runs& line : lines) {
    const CommandLine got = parse(line.words);
    // A line that does not run ends the test here, since its invocation would mean nothing;
    // got.text then shows the complaint. A wrong invocation below is only recorded, and the
    // remaining lines are still tried.
    ASSERT_EQ(got.outcome, Outcome::Run) << joined(line.words) << ": " << got.text;
    EXPECT_EQ(got.invocation, line.expected) << joined(line.words);
  }
}

// One faulty line with the two parts of its message that vary. The test adds the fixed parts
// around them, so neither field ends in a newline.
struct Refused {
  std::vector<std::string_view> words;
  std::string_view says;  // the first line, whole
  // What follows "Usage: " in the message. For stop it spans two lines, the second indented by
  // seven spaces to stand under the first, as usage_line writes it.
  std::string_view usage;
};

// The usage shown belongs to the innermost scope the line had reached: an unknown first word gets
// the program's usage, an unknown word after "live" gets that of live, and a mistake after a
// command's name gets that command's own.
TEST(CommandLine, MistakesSayWhatIsWrongWithTheUsageOfTheCommandMeant) {
  // Suggestions ignore letter case although names must match exactly, so 'SEND' is refused and
  // answered with 'send'. 'lsit' is one swap away from 'list'. '-x' is also just one edit from
  // '-h' but must get no suggestion, while '-H', which differs in case alone, must. Only options
  // of the command at hand are offered: '--ONCE' leads to '--once' after poll and to nothing after
  // send.
  const std::vector<Refused> lines = {
      {{"lsit"},
       "pelm: 'lsit' is not a pelm command. Did you mean 'list'?",
       "pelm [OPTIONS] COMMAND"},
      {{"SEND", "a"},
       "pelm: 'SEND' is not a pelm command. Did you mean 'send'?",
       "pelm [OPTIONS] COMMAND"},
      {{"commune"},
       "pelm: 'commune' is not a pelm command. Did you mean 'live commune'?",
       "pelm [OPTIONS] COMMAND"},
      {{"-H"}, "pelm: '-H' is not a pelm option. Did you mean '-h'?", "pelm [OPTIONS] COMMAND"},
      {{"poll", "p", "--hlep"},
       "pelm: '--hlep' is not a pelm poll option. Did you mean '--help'?",
       "pelm poll [OPTIONS] ID"},
      {{"live", "--hlep"},
       "pelm: '--hlep' is not a pelm live option. Did you mean '--help'?",
       "pelm live [OPTIONS] COMMAND"},
      {{"LIVE", "commune"},
       "pelm: 'LIVE' is not a pelm command. Did you mean 'live'?",
       "pelm [OPTIONS] COMMAND"},
      {{"--bogus"}, "pelm: '--bogus' is not a pelm option.", "pelm [OPTIONS] COMMAND"},
      {{"--verison"},
       "pelm: '--verison' is not a pelm option. Did you mean '--version'?",
       "pelm [OPTIONS] COMMAND"},
      {{"live", "nope"}, "pelm: 'nope' is not a pelm live command.", "pelm live [OPTIONS] COMMAND"},
      {{"live", "-x"}, "pelm: '-x' is not a pelm live option.", "pelm live [OPTIONS] COMMAND"},
      {{"setup"}, "pelm: ID is required", "pelm setup [OPTIONS] ID"},
      {{"setup", "a", "b"}, "pelm: 'b' is one word too many.", "pelm setup [OPTIONS] ID"},
      {{"send", "to", "--ONCE"},
       "pelm: '--ONCE' is not a pelm send option.",
       "pelm send [OPTIONS] TO [FROM]"},
      {{"poll", "p", "--ONCE"},
       "pelm: '--ONCE' is not a pelm poll option. Did you mean '--once'?",
       "pelm poll [OPTIONS] ID"},
      {{"deliver", "to", "-x"},
       "pelm: '-x' is not a pelm deliver option.",
       "pelm deliver [OPTIONS] TO [FROM]"},
      {{"list", "--version"},
       "pelm: '--version' is not a pelm list option.",
       "pelm list [OPTIONS]"},
      {{"list", "x"}, "pelm: 'x' is one word too many.", "pelm list [OPTIONS]"},
      // Flags take no value: "--setup=false" must not read as --setup.
      {{"send", "to", "--deferred=true"},
       "pelm: '--deferred=true': options take no value; write '--deferred' or leave it out.",
       "pelm send [OPTIONS] TO [FROM]"},
      {{"poll", "p", "--setup=false", "--worker"},
       "pelm: '--setup=false': options take no value; write '--setup' or leave it out.",
       "pelm poll [OPTIONS] ID"},
      {{"poll", "p", "--worker"}, "pelm: --worker requires --setup", "pelm poll [OPTIONS] ID"},
      {{"stop"}, "pelm: stop: give either one ID or --all", "pelm stop ID\n       pelm stop --all"},
      {{"stop", "x", "--all"},
       "pelm: stop: give either one ID or --all",
       "pelm stop ID\n       pelm stop --all"},
      // An option with a value takes the next word, and only that form.
      {{"history", "a", "--from"},
       "pelm: --from needs a value: --from SENDER",
       "pelm history [OPTIONS] ID"},
      {{"history", "a", "--from=b"},
       "pelm: '--from=b': the value is the next word; write '--from SENDER'.",
       "pelm history [OPTIONS] ID"},
      {{"history", "-n", "3"}, "pelm: ID is required", "pelm history [OPTIONS] ID"},
      {{"remove", "a", "--discrad"},
       "pelm: '--discrad' is not a pelm remove option. Did you mean '--discard'?",
       "pelm remove [OPTIONS] ID"},
      {{"help", "lsit"},
       "pelm: 'lsit' is not a pelm command. Did you mean 'list'?",
       "pelm [OPTIONS] COMMAND"},
      {{"help", "stop", "x"}, "pelm: 'x' is one word too many.", "pelm help [OPTIONS] [COMMAND]"},
      {{"help", "--all"},
       "pelm: '--all' is not a pelm help option.",
       "pelm help [OPTIONS] [COMMAND]"},
      {{"live", "signoff", "maybe"},
       "pelm: BOOL: must be true or false",
       "pelm live signoff [OPTIONS] BOOL [SELF_ID]"},
      {{"live", "signoff"}, "pelm: BOOL is required", "pelm live signoff [OPTIONS] BOOL [SELF_ID]"},
      // What pelm did not write is shown in quoted form.
      {{"se\x1b[2Jtup"},
       "pelm: '\"se\\u{1b}[2Jtup\"' is not a pelm command.",
       "pelm [OPTIONS] COMMAND"},
  };
  for (const Refused& line : lines) {
    const CommandLine got = parse(line.words);
    ASSERT_EQ(got.outcome, Outcome::Mistake) << joined(line.words);
    // The name for the closing hint is the usage up to " [OPTIONS]" or " ID", whichever comes
    // first. "pelm poll [OPTIONS] ID" gives "pelm poll". The usage of stop has no " [OPTIONS]", so
    // that find returns npos, the largest value, and the cut falls at " ID", giving "pelm stop".
    const std::string name(
        line.usage.substr(0, std::min(line.usage.find(" [OPTIONS]"), line.usage.find(" ID"))));
    // The whole text is compared, so a change to the wording, the line breaks or the closing hint
    // fails every row.
    EXPECT_EQ(got.text, std::string(line.says) + "\nUsage: " + std::string(line.usage) + "\nRun '" +
                            name + " --help' for more information.\n")
        << joined(line.words);
  }
}

// Options are switches: a value given to one is refused whatever it says,
// so that "--setup=false" cannot pass the check that --worker needs --setup
// while meaning no setup.
TEST(CommandLine, OptionsTakeNoValue) {
  // The values cover words for no, a word for yes and an empty one ("--once="). Flags are tried
  // before and after the faulty word, so the refusal must not depend on their order.
  const std::vector<std::vector<std::string_view>> lines = {
      {"poll", "alice", "--setup=false", "--worker"},
      {"poll", "alice", "--setup=0", "--worker"},
      {"poll", "alice", "--worker", "--setup=no"},
      {"poll", "alice", "--setup=off", "--worker"},
      {"poll", "alice", "--setup=FALSE", "--worker"},
      {"poll", "alice", "--setup=true", "--once"},
      {"poll", "alice", "--once="},
      {"setup", "a", "--worker=no"},
      {"send", "to", "--deferred=true"},
      {"stop", "--all=1"},
      {"list", "--all=false"},
  };
  for (const auto& words : lines) {
    const CommandLine got = parse(words);
    ASSERT_EQ(got.outcome, Outcome::Mistake) << joined(words);
    // Looks for the part of the message that is the same for every flag. In the rows with --worker
    // this also shows that the value is what gets reported, not a missing --setup.
    EXPECT_NE(got.text.find("': options take no value; write '--"), std::string::npos) << got.text;
  }
}

// Leaving out the command counts as a mistake, not as a request for help, yet the text must still
// list the commands. This holds for the program and for the group live.
TEST(CommandLine, NoCommandShowsTheCommandsToChooseFrom) {
  for (const std::vector<std::string_view>& words :
       {std::vector<std::string_view>{}, std::vector<std::string_view>{"live"}}) {
    const CommandLine got = parse(words);
    ASSERT_EQ(got.outcome, Outcome::Mistake) << joined(words);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this line. The help checks below use the same idiom.
    EXPECT_EQ(got.text.rfind("pelm: a command is required\n", 0), 0u) << got.text;
    EXPECT_NE(got.text.find("\nCommands:\n"), std::string::npos) << got.text;
  }
}

// Help and the version come from the same table that parses: every command
// is listed where it is reached, and a command's help names each of its
// words and flags.
TEST(CommandLine, HelpDescribesEveryCommandOfTheTable) {
  const CommandLine top = parse({"--help"});
  ASSERT_EQ(top.outcome, Outcome::Help);
  EXPECT_EQ(top.text.rfind("pelm: messages between agent sessions through perches\n"
                           "Usage: pelm [OPTIONS] COMMAND\n",
                           0),
            0u)
      << top.text;
  EXPECT_EQ(parse({"-h"}), top);
  // A --help before the command's name asks about the program, so the word after it changes
  // nothing.
  EXPECT_EQ(parse({"--help", "list"}), top);
  const CommandLine live = parse({"live", "--help"});
  for (const CommandSpec& spec : command_specs()) {
    // A row as add_row writes it: two spaces, the name and at least one space. The closing space
    // keeps a name from matching a longer one that starts with it, and wrapped descriptions do not
    // match because they are indented by 30.
    const std::string row = "\n  " + std::string(spec.name) + " ";
    // Commands with a group are all looked up in the help of live, so a second group in the table
    // would need a listing of its own here.
    const CommandLine& listing = spec.group.empty() ? top : live;
    EXPECT_NE(listing.text.find(row), std::string::npos) << spec.name << "\n" << listing.text;

    std::vector<std::string_view> words;
    if (!spec.group.empty()) {
      words.push_back(spec.group);
    }
    // Gives the words as typed, such as "live", "signoff", "--help" for a command in a group and
    // "list", "--help" for one without.
    words.push_back(spec.name);
    words.push_back("--help");
    const CommandLine help = parse(words);
    ASSERT_EQ(help.outcome, Outcome::Help) << joined(words);
    // Each help must open with the summary from the table, with the usage on the very next line.
    EXPECT_EQ(help.text.rfind(std::string(spec.summary) + "\nUsage: pelm ", 0), 0u) << help.text;
    for (const WordSpec& word : spec.words) {
      EXPECT_NE(help.text.find("\n  " + std::string(word.name) + " "), std::string::npos)
          << help.text;
    }
    for (const FlagSpec& flag : spec.flags) {
      // Works for flags with a value too, because flag_with_value puts a space between the name
      // and the value: "--from SENDER" still contains "--from ".
      EXPECT_NE(help.text.find("\n  " + std::string(flag.name) + " "), std::string::npos)
          << help.text;
    }
    EXPECT_NE(help.text.find("\nExit status: "), std::string::npos) << help.text;
  }
  // The loop looks up only the names of commands, so the row for the group itself is checked
  // separately.
  EXPECT_NE(top.text.find("\n  live "), std::string::npos) << top.text;
  // Help wins over what else is wrong on the line, before "--" only.
  EXPECT_EQ(parse({"setup", "a", "b", "--help"}).outcome, Outcome::Help);
  // After "--" the word is an ordinary ID, so it has to arrive in the invocation instead of asking
  // for help.
  EXPECT_EQ(parse({"setup", "--", "--help"}).invocation.id, "--help");

  // `pelm help [live] [COMMAND]` is --help after those words.
  EXPECT_EQ(parse({"help"}), top);
  // Each pair must give equal results, so the two ways of asking for help cannot drift apart.
  // `help` is a command itself, and "help help" describes it rather than the program.
  EXPECT_EQ(parse({"help", "live"}), live);
  EXPECT_EQ(parse({"help", "stop"}), parse({"stop", "--help"}));
  EXPECT_EQ(parse({"help", "live", "signoff"}), parse({"live", "signoff", "--help"}));
  EXPECT_EQ(parse({"help", "help"}), parse({"help", "--help"}));
  // The usage must be found at an offset equal to the length of the summary line, 40 with its
  // newline, and so directly after it. Both forms have to be there; if either is missing, find
  // returns npos and the check fails.
  EXPECT_EQ(parse({"stop", "--help"}).text.find("Usage: pelm stop ID\n       pelm stop --all\n"),
            std::string("Stop a perch's listener (messages stay)\n").size())
      << parse({"stop", "--help"}).text;

  // Like --help, --version wins over a command that follows it. It shares Outcome::Help, so only
  // the text tells the two apart.
  const CommandLine version = parse({"--version", "list"});
  ASSERT_EQ(version.outcome, Outcome::Help);
  // The three pieces are joined as adjacent string literals, so PELM_TEST_VERSION must expand to a
  // quoted string.
  EXPECT_EQ(version.text, "pelm " PELM_TEST_VERSION "\n");
}

}  // namespace
}  // namespace pelm
