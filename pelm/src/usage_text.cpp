/*
 * Builds pelm's usage lines and help pages from the specs of the grammar table. help_text puts a
 * page together from top to bottom: summary, usage, rows for words and options or for the commands
 * to choose from, then the exit status. The rows pass through add_row and add_wrapped, which keep
 * track of the column so that lines break between words. A Scope with a command describes that
 * command and its own group field is not read; without one, the group is described, or the program
 * when the group is empty.
 */
#include "usage_text.hpp"

#include <algorithm>

namespace pelm {
namespace {

// Help rows: two spaces, the name padded to this width, the description.
constexpr std::size_t kNameWidth = 28;
// Help lines are broken between words to stay within this width.
constexpr std::size_t kLineWidth = 79;

// `words` broken into lines of at most kLineWidth, each but the first
// starting with `indent` spaces; the first continues a line that is
// `column` long already.
void add_wrapped(std::string& text, std::string_view words, std::size_t column,
                 std::size_t indent) {
  while (!words.empty()) {
    // At column 30, where most descriptions start, the room is 79 - 30 = 49. A column at or past
    // 79 leaves 1, so the unsigned subtraction cannot wrap around.
    std::size_t room = kLineWidth > column ? kLineWidth - column : 1;
    std::size_t cut = words.size();
    if (cut > room) {
      cut = words.rfind(' ', room);
      if (cut == std::string_view::npos || cut == 0) {
        // There is no space to break at within the room, so the first word goes out whole, even
        // past kLineWidth, rather than being split.
        cut = std::min(words.find(' '), words.size());
      }
    }
    text += words.substr(0, cut);
    text += '\n';
    words.remove_prefix(cut);
    while (!words.empty() && words.front() == ' ') {
      words.remove_prefix(1);
    }
    if (!words.empty()) {
      text.append(indent, ' ');
      column = indent;
    }
  }
}

void add_row(std::string& text, std::string_view name, std::string_view description) {
  text += "  ";
  text += name;
  text.append(name.size() < kNameWidth ? kNameWidth - name.size() : 1, ' ');
  // A 10-letter name gets 18 spaces and its description starts at column 30. A 28-letter name gets
  // one space and starts it at 31, while the lines after the first still indent to 30.
  add_wrapped(text, description, 2 + std::max(kNameWidth, name.size() + 1), 2 + kNameWidth);
}

std::string_view summary_of(const Scope& scope) {
  if (scope.command != nullptr) {
    return scope.command->summary;
  }
  for (const GroupSpec& g : group_specs()) {
    if (g.name == scope.group) {
      return g.summary;
    }
  }
  return kProgramSummary;
}

}  // namespace

std::string full_name(const Scope& scope) {
  std::string name = "pelm";
  const std::string_view group = scope.command != nullptr ? scope.command->group : scope.group;
  if (!group.empty()) {
    name += ' ';
    name += group;
  }
  if (scope.command != nullptr) {
    name += ' ';
    name += scope.command->name;
  }
  return name;
}

std::string usage_line(const Scope& scope) {
  if (scope.command == nullptr) {
    return "Usage: " + full_name(scope) + " [OPTIONS] COMMAND\n";
  }
  const CommandSpec& spec = *scope.command;
  if (!spec.word_or_flag.empty()) {
    // Either the word or the flag: two forms.
    std::string form = full_name(scope);
    // The flag that can replace the word counts as one of the flags, so [OPTIONS] appears only
    // when there is another.
    if (spec.flags.size() > 1) {
      form += " [OPTIONS]";
    }
    return "Usage: " + form + " " + std::string(spec.words.front().name) + "\n       " +
           full_name(scope) + " " + std::string(spec.word_or_flag) + "\n";
  }
  std::string line = "Usage: " + full_name(scope) + " [OPTIONS]";
  for (const WordSpec& word : spec.words) {
    line += ' ';
    line += word.required ? std::string(word.name) : "[" + std::string(word.name) + "]";
  }
  return line + '\n';
}

std::string flag_with_value(const FlagSpec& flag) {
  std::string name(flag.name);
  if (flag.value != nullptr) {
    name += " ";
    name += flag.value_name;
  }
  return name;
}

std::string exit_status_text() {
  std::string text = "Exit status:";
  for (const TermSpec& status : exit_status_specs()) {
    text += " " + std::string(status.name) + " " + status.meaning + ";";
  }
  // Turns the semicolon after the last status into the closing full stop.
  text.back() = '.';
  return text;
}

std::string help_text(const Scope& scope) {
  std::string text(summary_of(scope));
  text += '\n';
  text += usage_line(scope);
  if (scope.command != nullptr && !scope.command->words.empty()) {
    text += "\nArguments:\n";
    for (const WordSpec& word : scope.command->words) {
      add_row(text, word.name, word.help);
    }
  }
  text += "\nOptions:\n";
  add_row(text, "-h, --help", "print this help and exit");
  if (scope.command == nullptr && scope.group.empty()) {
    add_row(text, "--version", "print the version and exit");
  }
  if (scope.command != nullptr) {
    for (const FlagSpec& flag : scope.command->flags) {
      add_row(text, flag_with_value(flag), flag.help);
    }
  } else {
    text += "\nCommands:\n";
    for (const Choice& choice : choices_in(scope.group)) {
      add_row(text, choice.name, choice.summary);
    }
  }
  text += '\n';
  add_wrapped(text, exit_status_text(), 0, 2);
  text += kHelpNote;
  text += '\n';
  return text;
}

}  // namespace pelm
