#include <string>

#include "docs.hpp"
#include "grammar.hpp"
#include "perch_id.hpp"

namespace pelm::docs {
namespace {

// Words joined by spaces (every name in the table is a plain word).
template <class Range, class Name>
std::string joined(const Range& items, Name name) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) {
      out += ' ';
    }
    out += name(item);
  }
  return out;
}

// What completes a positional word of this kind.
std::string_view kind_of(const WordSpec& word) {
  switch (word.kind) {
    case WordKind::Bool:
      return "bool";
    case WordKind::Command:
      return "command";
    case WordKind::Perch:
      break;
  }
  return "perch";
}

// One case of the script's per-command table: the command's options, those
// that take a value (with what completes it), the flag that stands instead
// of the first word, and, for each positional word in order, what completes
// it.
std::string command_case(const CommandSpec& spec) {
  std::string words;
  for (const WordSpec& word : spec.words) {
    words += " " + std::string(kind_of(word));
  }
  std::string flags = joined(spec.flags, [](const FlagSpec& f) { return std::string(f.name); });
  flags += flags.empty() ? "--help" : " --help";
  std::string values;
  for (const FlagSpec& flag : spec.flags) {
    if (flag.value != nullptr) {
      values += " " + std::string(flag.name) + (flag.perch_value ? ":perch" : ":none");
    }
  }
  return "    \"" + std::string(spec.group) + " " + std::string(spec.name) + "\") flags=\"" +
         flags + "\"; values=\"" + values.substr(values.empty() ? 0 : 1) + "\"; instead=\"" +
         std::string(spec.word_or_flag) + "\"; kinds=(" + words.substr(words.empty() ? 0 : 1) +
         ") ;;\n";
}

// The words that may come next after `pelm` or `pelm GROUP`, each after a space.
std::string names_in(std::string_view group) {
  std::string names;
  for (const Choice& choice : choices_in(group)) {
    names += " " + std::string(choice.name);
  }
  return names;
}

// A `case` pattern list matching the device names that are no perch id.
std::string device_patterns() {
  std::string out;
  for (auto name : kDeviceNames) {
    out += (out.empty() ? "" : "|") + std::string(name);
  }
  for (auto name : kNumberedDeviceNames) {
    out += "|" + std::string(name) + "[0-9]";
  }
  return out;
}

// The function that lists the perch ids starting with its argument: only
// those names are looked at (a glob, never the whole folder), each is held
// to pelm's id rule with glob patterns (no regular expression per name),
// and only a folder, not a link, is offered.
std::string perches_function() {
  return "# The perch ids in the data directory that start with $1, offline ones\n"
         "# too: folders only, no links followed, and only names that pelm takes\n"
         "# for a perch id.\n"
         "_pelm_perches() {\n"
         "  local dir=${VESK_HOME:-$HOME/.vesk}/pelmery entry name stem\n"
         "  [[ -d $dir && ! -L $dir ]] || return 0\n"
         "  for entry in \"$dir\"/\"${1-}\"*; do\n"
         "    name=${entry##*/}\n"
         "    case $name in\n"
         "      [-.]* | *. | *[!" +
         std::string(kIdChars) +
         "]*) continue ;;\n"
         "    esac\n"
         "    ((${#name} <= " +
         std::to_string(kMaxIdLength) +
         ")) || continue\n"
         "    stem=${name%%.*}\n"
         "    case ${stem^^} in\n"
         "      " +
         device_patterns() +
         ") continue ;;\n"
         "    esac\n"
         "    [[ -d $entry && ! -L $entry ]] || continue\n"
         "    printf '%s\\n' \"$name\"\n"
         "  done 2>/dev/null\n"
         "}\n";
}

}  // namespace

std::string completion_script() {
  std::string cases;
  for (const CommandSpec& spec : command_specs()) {
    cases += "  " + command_case(spec);
  }
  std::string commands_only;
  for (const CommandSpec& spec : command_specs()) {
    if (spec.group.empty()) {
      commands_only += (commands_only.empty() ? "" : " ") + std::string(spec.name);
    }
  }
  for (const GroupSpec& group : group_specs()) {
    commands_only += " " + std::string(group.name);
  }
  std::string script =
      "# bash completion for pelm, made from pelm's command-line table.\n"
      "\n"
      "\n" +
      perches_function() +
      "\n"
      "# The value of an option that takes one, from \"--from:perch -n:none\".\n"
      "_pelm_value_kind() {\n"
      "  local pair\n"
      "  for pair in $2; do\n"
      "    [[ ${pair%%:*} == \"$1\" ]] && { printf '%s' \"${pair#*:}\"; return 0; }\n"
      "  done\n"
      "  return 1\n"
      "}\n"
      "\n"
      "_pelm() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} word group= command= i kind\n"
      "  local -a positional=() kinds=() given=()\n"
      "  local flags= values= instead= after_dashes= top_option= value_of=\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    word=${COMP_WORDS[i]}\n"
      "    if [[ -z $command ]]; then\n"
      "      if [[ $word == -* ]]; then top_option=1; continue; fi\n"
      "      if [[ -z $group && $word == live ]]; then group=live; else command=$word; fi\n"
      "      [[ -n $command ]] && case \"$group $command\" in\n" +
      cases +
      "        *) return 0 ;;\n"
      "      esac\n"
      "    elif [[ -n $value_of ]]; then\n"
      "      value_of=\n"
      "    elif [[ -z $after_dashes && $word == -- ]]; then\n"
      "      after_dashes=1\n"
      "    elif [[ -z $after_dashes && $word == -* ]]; then\n"
      "      given+=(\"$word\")\n"
      "      _pelm_value_kind \"$word\" \"$values\" >/dev/null && value_of=$word\n"
      "    else\n"
      "      positional+=(\"$word\")\n"
      "    fi\n"
      "  done\n"
      "  COMPREPLY=()\n"
      "  if [[ -z $command ]]; then\n"
      "    # After the program's own --help or --version nothing follows.\n"
      "    [[ -n $top_option ]] && return 0\n"
      "    if [[ -n $group ]]; then\n"
      "      COMPREPLY=($(compgen -W \"--help" +
      names_in("live") +
      "\" -- \"$cur\"))\n"
      "    else\n"
      "      COMPREPLY=($(compgen -W \"--help --version" +
      names_in("") +
      "\" -- \"$cur\"))\n"
      "    fi\n"
      "    return 0\n"
      "  fi\n"
      "  if [[ -n $value_of ]]; then\n"
      "    kind=$(_pelm_value_kind \"$value_of\" \"$values\")\n"
      "  elif [[ -z $after_dashes && $cur == -* ]]; then\n"
      "    # Each option once; the flag that stands instead of the first word\n"
      "    # not after that word.\n"
      "    local offer= flag\n"
      "    for flag in $flags; do\n"
      "      [[ \" ${given[*]} \" == *\" $flag \"* ]] && continue\n"
      "      [[ $flag == \"$instead\" && ${#positional[@]} -gt 0 ]] && continue\n"
      "      offer+=\" $flag\"\n"
      "    done\n"
      "    COMPREPLY=($(compgen -W \"$offer\" -- \"$cur\"))\n"
      "    return 0\n"
      "  elif [[ -n $instead && \" ${given[*]} \" == *\" $instead \"* ]]; then\n"
      "    kind=\n"
      "  else\n"
      "    kind=${kinds[${#positional[@]}]-}\n"
      "  fi\n"
      "  case $kind in\n"
      "    perch) COMPREPLY=($(compgen -W \"$(_pelm_perches \"$cur\")\" -- \"$cur\")) ;;\n"
      "    bool) COMPREPLY=($(compgen -W \"true false\" -- \"$cur\")) ;;\n"
      "    command) [[ ${#positional[@]} -eq 0 ]] &&\n"
      "      COMPREPLY=($(compgen -W \"" +
      commands_only +
      "\" -- \"$cur\")) ;;\n"
      "  esac\n"
      "  return 0\n"
      "}\n"
      "\n"
      "complete -F _pelm pelm\n";
  return script;
}

}  // namespace pelm::docs
