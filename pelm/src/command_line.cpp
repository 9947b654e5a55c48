#include "command_line.hpp"

#include <algorithm>
#include <vector>

#include "console_lines.hpp"
#include "grammar.hpp"
#include "usage_text.hpp"
#include "words.hpp"

namespace pelm {
namespace {

bool is_help(std::string_view arg) {
  return arg == "-h" || arg == "--help";
}

// A word that is read as an option: a dash and at least one more character
// (a lone "-" is a word).
bool is_option(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

CommandLine help(std::string text) {
  // Also carries the version text, which shares the Help outcome.
  return {CommandLine::Outcome::Help, {}, std::move(text)};
}

// One line saying what is wrong, the usage line of the scope meant and where
// to read more.
CommandLine mistake(const Scope& scope, const std::string& complaint) {
  return {CommandLine::Outcome::Mistake,
          {},
          "pelm: " + complaint + "\n" + usage_line(scope) + "Run '" + full_name(scope) +
              " --help' for more information.\n"};
}

// No command named where one is needed: the commands to choose from.
CommandLine command_required(const Scope& scope) {
  return {CommandLine::Outcome::Mistake, {}, "pelm: a command is required\n" + help_text(scope)};
}

// " Did you mean 'X'?" when a candidate is close to `word`.
std::string hint(std::string_view word, const std::vector<std::string>& candidates) {
  if (std::optional<std::string> meant = nearest_word(word, candidates)) {
    return " Did you mean '" + *meant + "'?";
  }
  return {};
}

// `candidates` are the options of the scope; "--help" among them. A short
// option is too short for a guess by edits: only "-H" is taken for "-h".
CommandLine unknown_option(const Scope& scope, std::string_view arg,
                           const std::vector<std::string>& candidates) {
  return mistake(scope, "'" + shown(shortened(arg)) + "' is not a " + full_name(scope) +
                            " option." +
                            (arg == "-H" ? " Did you mean '-h'?" : hint(arg, candidates)));
}

std::vector<std::string> choice_names(std::string_view group) {
  std::vector<std::string> names;
  for (const Choice& choice : choices_in(group)) {
    names.emplace_back(choice.name);
  }
  return names;
}

// Group and name must both match, so a command inside a group is not found by its bare name. The
// pointer refers into the table, whose storage must outlast the parse.
const CommandSpec* find_command(std::string_view group, std::string_view name) {
  for (const CommandSpec& spec : command_specs()) {
    if (spec.group == group && spec.name == name) {
      return &spec;
    }
  }
  return nullptr;
}

bool is_group(std::string_view name) {
  const auto groups = group_specs();
  return std::any_of(groups.begin(), groups.end(),
                     [&](const GroupSpec& g) { return g.name == name; });
}

// The hint for a word that names no command in `group`: the nearest
// command there, or the same command in another scope (`pelm commune` is
// `pelm live commune`).
std::string hint_for_command(std::string_view group, std::string_view word) {
  if (std::string near = hint(word, choice_names(group)); !near.empty()) {
    return near;
  }
  for (const CommandSpec& spec : command_specs()) {
    if (spec.group != group && spec.name == word) {
      return " Did you mean '" + full_name(Scope{spec.group, &spec}).substr(5) + "'?";
    }
  }
  return {};
}

void assign(Invocation& inv, Slot slot, std::string_view word) {
  switch (slot) {
    case Slot::Id:
      inv.id = word;
      break;
    case Slot::To:
      inv.to = word;
      break;
    case Slot::Caller:
      inv.caller = std::string(word);
      break;
    case Slot::BoolWord:
      inv.bool_word = word;
      break;
  }
}

CommandLine help_for(std::span<const std::string_view> args);

// The words after the command's name: flags anywhere, positional words in
// order, "--" making every later word positional; then the checks the table
// states beyond the shape of the line.
CommandLine parse_command(const CommandSpec& spec, std::span<const std::string_view> args) {
  const Scope scope{spec.group, &spec};
  std::span<const std::string_view> options_part = args;
  if (auto end = std::find(args.begin(), args.end(), "--"); end != args.end()) {
    options_part = args.first(static_cast<std::size_t>(end - args.begin()));
  }
  if (std::any_of(options_part.begin(), options_part.end(), is_help)) {
    return help(help_text(scope));
  }

  if (spec.run == nullptr) {
    return help_for(args);
  }

  CommandLine line;
  line.invocation.command = &spec;
  std::vector<std::string_view> given_flags;
  std::size_t words = 0;
  bool positional_only = false;
  for (std::size_t at = 0; at < args.size(); ++at) {
    const std::string_view arg = args[at];
    if (!positional_only && arg == "--") {
      positional_only = true;
      continue;
    }
    if (!positional_only && is_option(arg)) {
      const std::string_view name = arg.substr(0, arg.find('='));
      const auto flag = std::find_if(spec.flags.begin(), spec.flags.end(),
                                     [&](const FlagSpec& f) { return f.name == name; });
      if (flag == spec.flags.end()) {
        std::vector<std::string> candidates = {"--help"};
        for (const FlagSpec& f : spec.flags) {
          candidates.emplace_back(f.name);
        }
        return unknown_option(scope, arg, candidates);
      }
      if (name.size() != arg.size()) {
        // One form per option: "--setup=false" must not read as --setup,
        // and a value is the next word.
        return mistake(
            scope, "'" + shown(shortened(arg)) + "': " +
                       (flag->value != nullptr
                            ? "the value is the next word; write '" + flag_with_value(*flag) + "'."
                            : "options take no value; write '" + std::string(flag->name) +
                                  "' or leave it out."));
      }
      if (flag->value != nullptr) {
        if (at + 1 == args.size()) {
          return mistake(scope,
                         std::string(flag->name) + " needs a value: " + flag_with_value(*flag));
        }
        line.invocation.*(flag->value) = args[++at];
      } else {
        line.invocation.*(flag->field) = true;
      }
      given_flags.push_back(flag->name);
      continue;
    }
    if (words == spec.words.size()) {
      return mistake(scope, "'" + shown(shortened(arg)) + "' is one word too many.");
    }
    const WordSpec& word = spec.words[words++];
    if (word.kind == WordKind::Bool && !parse_bool_word(arg)) {
      return mistake(scope, std::string(word.name) + ": must be true or false");
    }
    assign(line.invocation, word.slot, arg);
  }

  for (std::size_t i = words; i < spec.words.size(); ++i) {
    if (spec.words[i].required) {
      return mistake(scope, std::string(spec.words[i].name) + " is required");
    }
  }
  const auto given = [&](std::string_view flag) {
    return std::find(given_flags.begin(), given_flags.end(), flag) != given_flags.end();
  };
  for (const FlagSpec& flag : spec.flags) {
    if (!flag.needs.empty() && given(flag.name) && !given(flag.needs)) {
      return mistake(scope, std::string(flag.name) + " requires " + std::string(flag.needs));
    }
  }
  if (!spec.word_or_flag.empty() && (words > 0) == given(spec.word_or_flag)) {
    return mistake(scope, std::string(spec.name) + ": give either one " +
                              std::string(spec.words.front().name) + " or " +
                              std::string(spec.word_or_flag));
  }
  return line;
}

// `pelm help [GROUP] [COMMAND]`: the help of what it names, as `--help`
// after those words prints it.
CommandLine help_for(std::span<const std::string_view> args) {
  const CommandSpec* spec = find_command({}, "help");
  const Scope scope{{}, spec};
  for (std::string_view arg : args) {
    if (is_option(arg)) {
      return unknown_option(scope, arg, {"--help"});
    }
  }
  const std::size_t most = !args.empty() && is_group(args.front()) ? 2 : 1;
  if (args.size() > most) {
    return mistake(scope, "'" + shown(shortened(args[most])) + "' is one word too many.");
  }
  std::vector<std::string_view> words(args.begin(), args.end());
  words.emplace_back("--help");
  return parse_command_line(words);
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
  std::string_view group;
  std::size_t next = 0;
  // The program's own options come before the command, a group's after it.
  if (next < args.size() && is_option(args[next])) {
    if (is_help(args[next])) {
      return help(help_text(Scope{}));
    }
    if (args[next] == "--version") {
      return help(std::string("pelm ") + PELM_VERSION + "\n");
    }
    return unknown_option(Scope{}, args[next], {"--help", "--version"});
  }
  if (next < args.size() && is_group(args[next])) {
    group = args[next++];
    if (next < args.size() && is_option(args[next])) {
      if (is_help(args[next])) {
        return help(help_text(Scope{group}));
      }
      return unknown_option(Scope{group}, args[next], {"--help"});
    }
  }
  const Scope scope{group};
  if (next == args.size()) {
    return command_required(scope);
  }
  const CommandSpec* spec = find_command(group, args[next]);
  if (spec == nullptr) {
    return mistake(scope, "'" + shown(shortened(args[next])) + "' is not a " + full_name(scope) +
                              " command." + hint_for_command(group, args[next]));
  }
  return parse_command(*spec, args.subspan(next + 1));
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  // Starts past the program's name; an argc of 0 or 1 gives an empty list, which ends as "a
  // command is required".
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return parse_command_line(args);
}

}  // namespace pelm
