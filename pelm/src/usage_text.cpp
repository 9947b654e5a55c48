/*
 * Builds usage lines and help texts from the grammar's specs. A scope is first turned into the
 * words that name it, the usage line wraps those words, and the help text puts a summary before
 * that line and rows of arguments, options or commands after it. Commands list their own flags,
 * while the program and groups list what can follow them.
 */
#include "usage_text.hpp"

namespace pelm {
namespace {

// Help rows: two spaces, the name padded to this width, the description.
constexpr std::size_t kNameWidth = 28;

void add_row(std::string& text, std::string_view name, std::string_view description) {
  text += "  ";
  text += name;
  // A name of 28 characters or more still gets one space, and the subtraction is made only when it
  // cannot wrap below zero.
  text.append(name.size() < kNameWidth ? kNameWidth - name.size() : 1, ' ');
  text += description;
  text += '\n';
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
  // Reached for the program itself and for a group name that matches no spec.
  return kProgramSummary;
}

}  // namespace

std::string full_name(const Scope& scope) {
  std::string name = "pelm";
  // The command's own group wins, so scope.group may stay empty when a command is set.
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
  std::string line = "Usage: " + full_name(scope) + " [OPTIONS]";
  if (scope.command == nullptr) {
    return line + " COMMAND\n";
  }
  for (const WordSpec& word : scope.command->words) {
    line += ' ';
    // Brackets mark a word that may be left out: "TO [FROM]".
    line += word.required ? std::string(word.name) : "[" + std::string(word.name) + "]";
  }
  return line + '\n';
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
      add_row(text, flag.name, flag.help);
    }
  } else {
    text += "\nCommands:\n";
    for (const Choice& choice : choices_in(scope.group)) {
      add_row(text, choice.name, choice.summary);
    }
  }
  text += '\n';
  text += kHelpFooter;
  text += '\n';
  return text;
}

}  // namespace pelm
