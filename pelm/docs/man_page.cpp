/*
 * Builds the manual page as one string of roff source, appended section by section in reading
 * order. man_page walks the command specs and term lists, and its helpers return or append
 * finished fragments. Text from those tables goes through roff() once, while macro names and font
 * escapes are written around it afterwards; escaping a finished fragment again would print its
 * markup literally. page_date is separate, since man_page takes its date as ready text.
 */
#include <chrono>
#include <cstdio>
#include <span>
#include <string>

#include "docs.hpp"
#include "grammar.hpp"
#include "usage_text.hpp"

namespace pelm::docs {
namespace {

// Text as roff shows it literally: backslashes and hyphens escaped, and a
// line that would start with a control character protected.
std::string roff(std::string_view text) {
  std::string out;
  // Each call counts as the start of a line, even when the result lands mid-line; the \& prefix
  // has no width, so it does no harm there. For example, ".a-b" becomes "\&.a\-b".
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// Only the text is escaped here. The tag line goes in as it is, so callers pass a complete macro
// line with its variable parts already escaped.
void tagged(std::string& page, std::string_view tag_line, std::string_view text) {
  page += ".TP\n";
  page += tag_line;
  page += '\n';
  page += roff(text);
  page += '\n';
}

// The command's synopsis: one line, or for a command that takes either its
// first word or a flag, both forms.
std::string synopsis_of(const CommandSpec& spec) {
  const std::string name = "\\fB" + roff(full_name(Scope{spec.group, &spec})) + "\\fR";
  // A command with a word_or_flag must have at least one word, because front() on an empty list is
  // undefined. .TQ adds the second form as another tag on the same .TP paragraph.
  if (!spec.word_or_flag.empty()) {
    return name + " \\fI" + roff(spec.words.front().name) + "\\fR\n.TQ\n" + name + " \\fB" +
           roff(spec.word_or_flag) + "\\fR";
  }
  std::string line = name + " [\\fIOPTIONS\\fR]";
  for (const WordSpec& word : spec.words) {
    const std::string word_name = "\\fI" + roff(word.name) + "\\fR";
    line += word.required ? " " + word_name : " [" + word_name + "]";
  }
  return line;
}

void section(std::string& page, std::string_view title, std::span<const TermSpec> terms,
             std::string_view font) {
  page += ".SH " + std::string(title) + "\n";
  for (const TermSpec& term : terms) {
    tagged(page, "." + std::string(font) + " " + roff(term.name), term.meaning);
  }
}

}  // namespace

std::string page_date(std::string_view version, std::optional<std::int64_t> source_date_epoch) {
  if (!source_date_epoch) {
    return std::string(version);
  }
  // floor rounds towards the past, so -1 second gives 1969-12-31, where plain truncation would
  // give 1970-01-01.
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_seconds(std::chrono::seconds(*source_date_epoch)));
  const std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string man_page(std::string_view version, std::string_view date) {
  std::string page =
      ".TH PELM 1 \"" + roff(date) + "\" \"pelm " + roff(version) + "\" \"User Commands\"\n";
  // The summary must contain ": ", and only what follows it is used. Without it, npos + 2 wraps
  // round to 1 and just the first character is cut.
  page +=
      ".SH NAME\npelm \\- " + roff(kProgramSummary.substr(kProgramSummary.find(": ") + 2)) + "\n";
  page += ".SH SYNOPSIS\n.B pelm\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n";
  page +=
      ".SH DESCRIPTION\n"
      "Agent sessions on one machine register as perches, deliver, send and reply to\n"
      "messages, and listen for them with \\fBpoll\\fR. Markers such as READY:ID and\n"
      "SENT:ID are written to standard error; messages to standard output.\n";
  page += ".SH COMMANDS\n";
  for (const CommandSpec& spec : command_specs()) {
    page += ".TP\n" + synopsis_of(spec) + "\n" + roff(spec.summary) + ".\n";
    if (spec.words.empty() && spec.flags.empty()) {
      continue;
    }
    page += ".RS\n";
    for (const WordSpec& word : spec.words) {
      tagged(page, ".I " + roff(word.name), word.help);
    }
    for (const FlagSpec& flag : spec.flags) {
      // .BI sets its arguments alternately bold and italic with no space between them, so the
      // quoted value name carries its own leading space.
      tagged(page,
             flag.value == nullptr
                 ? ".B " + roff(flag.name)
                 : ".BI " + roff(flag.name) + " \" " + roff(flag.value_name) + "\"",
             flag.help);
    }
    page += ".RE\n";
  }
  page += ".SH OPTIONS\n";
  tagged(page, ".BR \\-h \", \" \\-\\-help", "Print help (also after a command) and exit.");
  tagged(page, ".B \\-\\-version", "Print the version and exit.");
  page += ".SH OUTPUT\n" + roff(kFrameFormat) + "\n";
  section(page, "MARKERS", marker_specs(), "B");
  page += ".SH PERCH IDS\n" + roff(kIdRules) + "\n";
  section(page, "EXIT STATUS", exit_status_specs(), "B");
  section(page, "ENVIRONMENT", environment_specs(), "B");
  section(page, "FILES", file_specs(), "I");
  page += ".SH EXAMPLES\n";
  // The full stop is added here, as for command summaries, so the meanings must come without one.
  for (const TermSpec& example : example_specs()) {
    page += ".TP\n.B " + roff(example.name) + "\n" + roff(example.meaning) + ".\n";
  }
  page +=
      ".SH SEE ALSO\n"
      ".BR bash (1)\n"
      "(the completion script), and\n"
      ".I /usr/share/doc/pelm/README.md\n"
      "for the storage layout and what pelm guarantees about messages.\n";
  return page;
}

}  // namespace pelm::docs
