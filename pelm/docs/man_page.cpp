/*
 * Builds the manual page by appending one section after another to a single string, in reading
 * order. Wording from the grammar tables passes through roff() on its way in, while the markup
 * around it is written as it stands. A command with words or flags gets an indented list of them
 * under its entry.
 */
#include <string>

#include "docs.hpp"
#include "grammar.hpp"
#include "usage_text.hpp"

namespace pelm::docs {
namespace {

// Text as roff shows it literally: backslashes and hyphens escaped, and a
// line that would start with a control character protected.
std::string roff(std::string_view text) {
  // The flag starts true so that the first line is protected like the later ones: ".a-b" comes out
  // as "\&.a\-b".
  std::string out;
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

// The tag line goes in unescaped because it carries a macro, so callers escape its variable part
// themselves; the text is plain and is escaped here.
void tagged(std::string& page, std::string_view tag_line, std::string_view text) {
  page += ".TP\n";
  page += tag_line;
  page += '\n';
  page += roff(text);
  page += '\n';
}

std::string synopsis_of(const CommandSpec& spec) {
  std::string line = "\\fB" + roff(full_name(Scope{spec.group, &spec})) + "\\fR [\\fIOPTIONS\\fR]";
  for (const WordSpec& word : spec.words) {
    const std::string name = "\\fI" + roff(word.name) + "\\fR";
    line += word.required ? " " + name : " [" + name + "]";
  }
  return line;
}

}  // namespace

std::string man_page(std::string_view version) {
  std::string page = ".TH PELM 1 \"\" \"pelm " + roff(version) + "\" \"User Commands\"\n";
  // The summary must hold ": ", since what follows the first one becomes the description: "pelm:
  // messages" gives "messages".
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
    // .RS and .RE set and end an indent and must stay paired; a command with nothing to list is
    // skipped before either is written.
    page += ".RS\n";
    for (const WordSpec& word : spec.words) {
      tagged(page, ".I " + roff(word.name), word.help);
    }
    for (const FlagSpec& flag : spec.flags) {
      tagged(page, ".B " + roff(flag.name), flag.help);
    }
    page += ".RE\n";
  }
  page += ".SH OPTIONS\n";
  tagged(page, ".BR \\-h \", \" \\-\\-help", "Print help (also after a command) and exit.");
  tagged(page, ".B \\-\\-version", "Print the version and exit.");
  page += ".SH EXIT STATUS\n";
  for (const TermSpec& status : exit_status_specs()) {
    tagged(page, ".B " + roff(status.name), status.meaning);
  }
  page += ".SH ENVIRONMENT\n";
  for (const TermSpec& variable : environment_specs()) {
    tagged(page, ".B " + roff(variable.name), variable.meaning);
  }
  page += ".SH FILES\n";
  for (const TermSpec& file : file_specs()) {
    tagged(page, ".I " + roff(file.name), file.meaning);
  }
  return page;
}

}  // namespace pelm::docs
