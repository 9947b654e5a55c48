// The quick reader of plain command lines against the full front end: every
// line it takes must mean exactly what the full front end makes of it, and
// what it leaves must be something the full front end reads differently or
// explains (help, mistakes).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_front.hpp"
#include "invocation.hpp"

namespace pelm {
namespace {

struct Line {
  std::vector<std::string> words;  // after "pelm"
  std::vector<char*> argv;
  explicit Line(std::vector<std::string> w) : words(std::move(w)) {
    static std::string program = "pelm";
    argv.push_back(program.data());
    for (auto& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(argv.size()) - 1; }
};

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) {
    s += "[" + w + "]";
  }
  return s;
}

// Lines that give a flag a value: neither reader runs them.
std::vector<std::vector<std::string>> flags_with_values() {
  return {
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
}

// Lines the quick reader must take, each checked against the full front end.
TEST(PlainCommandLine, MeansWhatTheFullFrontEndReads) {
  const std::vector<std::vector<std::string>> lines = {
      {"setup", "a"},
      {"setup", "--worker", "a"},
      {"deliver", "to"},
      {"deliver", "to", "from"},
      {"send", "to", "from", "--deferred"},
      {"send", "--deferred", "to"},
      {"send", "to"},
      {"poll", "p", "--setup", "--once"},
      {"poll", "--once", "p"},
      {"poll", "p", "--setup", "--worker"},
      {"poll", "p"},
      {"reply", "to", "me"},
      {"reply", "to"},
      {"stop", "x"},
      {"stop", "--all"},
      {"list"},
      {"list", "--all"},
      {"session-resume"},
      {"cleanup-session"},
      {"reboot"},
      {"reboot", "r"},
      {"live", "commune"},
      {"live", "commune", "me"},
      {"live", "psyche-upload", "me"},
      {"live", "psyche-download"},
      {"live", "signoff", "TRUE"},
      {"live", "signoff", "false", "me"},
      // Words that are no ids still reach the command, which refuses them.
      {"setup", "bad/id"},
      {"deliver", "a b", "x=y"},
  };
  for (const auto& words : lines) {
    Line line(words);
    auto quick = parse_plain_command_line(line.argc(), line.argv.data());
    ASSERT_TRUE(quick.has_value()) << joined(words);
    FrontEndResult full = parse_full_command_line(line.argc(), line.argv.data());
    ASSERT_TRUE(full.invocation.has_value()) << joined(words);
    EXPECT_EQ(*quick, *full.invocation) << joined(words);
  }
}

// Lines the quick reader leaves to the full front end: help, the version,
// mistakes, and words it could misread.
TEST(PlainCommandLine, LeavesTheRestToTheFullFrontEnd) {
  std::vector<std::vector<std::string>> lines = {
      {},
      {"--help"},
      {"--version"},
      {"lsit"},
      {"SEND", "a"},
      {"live"},
      {"live", "nope"},
      {"commune"},  // only after "live"
      {"setup"},
      {"setup", "a", "b"},
      {"setup", "a", "--help"},
      {"send", "to", "--deferred", "--deferred"},
      {"send", "to", "--ONCE"},
      {"deliver", "to", "--"},
      {"deliver", "to", "-x"},
      {"deliver", ""},
      {"deliver", "list"},  // a command's name
      {"poll", "p", "--worker"},
      {"stop"},
      {"stop", "x", "--all"},
      {"list", "x"},
      {"live", "signoff", "maybe"},
      {"live", "signoff"},
      {"--version", "list"},
  };
  for (const auto& words : flags_with_values()) {
    lines.push_back(words);
  }
  for (const auto& words : lines) {
    Line line(words);
    EXPECT_FALSE(parse_plain_command_line(line.argc(), line.argv.data()).has_value())
        << joined(words);
  }
}

// Options are flags: a value given to one is refused by both readers (the
// quick one leaves the line to the full one, which explains), whatever the
// value says, so "--setup=false" cannot pass the check that --worker needs
// --setup while meaning no setup.
TEST(FullCommandLine, RefusesAValueGivenToAFlag) {
  for (const auto& words : flags_with_values()) {
    Line line(words);
    FrontEndResult full = parse_full_command_line(line.argc(), line.argv.data());
    EXPECT_FALSE(full.invocation.has_value()) << joined(words);
    EXPECT_EQ(full.status, 2) << joined(words);
  }
}

}  // namespace
}  // namespace pelm
