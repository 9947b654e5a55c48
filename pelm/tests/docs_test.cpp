// The manual page and the completion script as made from the grammar table:
// every command, word, option, exit status and variable of the table is in
// the manual page, and the completion knows every command and option.

#include <gtest/gtest.h>

#include <string>

#include "docs.hpp"
#include "grammar.hpp"
#include "usage_text.hpp"

namespace pelm {
namespace {

// Roff's escaped form of a name: hyphens as "\-".
std::string roffed(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += c == '-' ? std::string("\\-") : std::string(1, c);
  }
  return out;
}

TEST(ManPage, NamesEverythingTheTableHolds) {
  const std::string page = docs::man_page("9.8.7", "2024-01-31");
  EXPECT_EQ(page.rfind(".TH PELM 1 \"2024\\-01\\-31\" \"pelm 9.8.7\" \"User Commands\"\n", 0), 0u)
      << page;
  for (const CommandSpec& spec : command_specs()) {
    EXPECT_NE(page.find("\n.TP\n\\fB" + roffed(full_name(Scope{spec.group, &spec})) + "\\fR "),
              std::string::npos)
        << spec.name;
    for (const WordSpec& word : spec.words) {
      EXPECT_NE(page.find("\n.I " + roffed(word.name) + "\n"), std::string::npos) << word.name;
    }
    for (const FlagSpec& flag : spec.flags) {
      const std::string tag = flag.value == nullptr ? ".B " + roffed(flag.name)
                                                    : ".BI " + roffed(flag.name) + " \" " +
                                                          std::string(flag.value_name) + "\"";
      EXPECT_NE(page.find("\n" + tag + "\n"), std::string::npos) << flag.name;
    }
  }
  for (const auto specs : {exit_status_specs(), environment_specs(), marker_specs()}) {
    for (const TermSpec& term : specs) {
      EXPECT_NE(page.find("\n.B " + roffed(term.name) + "\n"), std::string::npos) << term.name;
    }
  }
  // No text line can be read as a request.
  std::size_t at = 0;
  while ((at = page.find('\n', at)) != std::string::npos) {
    ++at;
    if (at < page.size() && page[at] == '\'') {
      ADD_FAILURE() << "line starting with a quote at " << at;
    }
  }
}

// What a program needs beyond the commands: the frame, the id rules, the
// files (the live registry among them), examples and where to read more.
TEST(ManPage, TellsWhatProgramsUsingPelmNeed) {
  const std::string page = docs::man_page("1.0", "1.0");
  for (const char* heading :
       {"\n.SH OUTPUT\n", "\n.SH MARKERS\n", "\n.SH PERCH IDS\n", "\n.SH EXAMPLES\n",
        "\n.SH SEE ALSO\n", "__REPLY_TO__:FROM sender=unverified bytes=N end=TOKEN",
        "LIVE_AGENT_IDS.json", "\n.B PELM_DURABLE\n",
        // stop is either an id or --all, in two synopsis lines.
        "\\fBpelm stop\\fR \\fIID\\fR\n.TQ\n\\fBpelm stop\\fR \\fB\\-\\-all\\fR\n"}) {
    EXPECT_NE(page.find(heading), std::string::npos) << heading;
  }
}

// The page's date: the day of SOURCE_DATE_EPOCH, else the version, never
// the day of the build.
TEST(ManPage, IsDatedReproducibly) {
  EXPECT_EQ(docs::page_date("1.2.3", std::nullopt), "1.2.3");
  EXPECT_EQ(docs::page_date("1.2.3", 0), "1970-01-01");
  EXPECT_EQ(docs::page_date("1.2.3", 1709251199), "2024-02-29");
  EXPECT_EQ(docs::page_date("1.2.3", 1709251200), "2024-03-01");
}

TEST(CompletionScript, KnowsEveryCommandAndOption) {
  const std::string script = docs::completion_script();
  for (const CommandSpec& spec : command_specs()) {
    const std::string key = "\"" + std::string(spec.group) + " " + std::string(spec.name) + "\")";
    const std::size_t row = script.find(key);
    ASSERT_NE(row, std::string::npos) << key;
    const std::string line = script.substr(row, script.find('\n', row) - row);
    for (const FlagSpec& flag : spec.flags) {
      EXPECT_NE(line.find(std::string(flag.name)), std::string::npos) << line;
    }
  }
  EXPECT_NE(script.find("complete -F _pelm pelm\n"), std::string::npos);
}

}  // namespace
}  // namespace pelm
