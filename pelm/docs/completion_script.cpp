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

// One case of the script's per-command table: the command's options and,
// for each positional word in order, what completes it.
std::string command_case(const CommandSpec& spec) {
  std::string words;
  for (const WordSpec& word : spec.words) {
    words += word.boolean ? " bool" : " perch";
  }
  std::string flags = joined(spec.flags, [](const FlagSpec& f) { return std::string(f.name); });
  flags += flags.empty() ? "--help" : " --help";
  return "    \"" + std::string(spec.group) + " " + std::string(spec.name) + "\") flags=\"" +
         flags + "\"; kinds=(" + words.substr(words.empty() ? 0 : 1) + ") ;;\n";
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
  std::string script =
      "# bash completion for pelm, made from pelm's command-line table.\n"
      "\n"
      "\n" +
      perches_function() +
      "\n"
      "_pelm() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} word group= command= i\n"
      "  local -a positional=() kinds=()\n"
      "  local flags= after_dashes=\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    word=${COMP_WORDS[i]}\n"
      "    if [[ -z $command ]]; then\n"
      "      [[ $word == -* ]] && continue\n"
      "      if [[ -z $group && $word == live ]]; then group=live; else command=$word; fi\n"
      "    elif [[ -z $after_dashes && $word == -- ]]; then\n"
      "      after_dashes=1\n"
      "    elif [[ -n $after_dashes || $word != -* ]]; then\n"
      "      positional+=(\"$word\")\n"
      "    fi\n"
      "  done\n"
      "  COMPREPLY=()\n"
      "  if [[ -z $command ]]; then\n"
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
      "  case \"$group $command\" in\n";
  for (const CommandSpec& spec : command_specs()) {
    script += command_case(spec);
  }
  script +=
      "    *) return 0 ;;\n"
      "  esac\n"
      "  if [[ -z $after_dashes && $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$flags\" -- \"$cur\"))\n"
      "    return 0\n"
      "  fi\n"
      "  case ${kinds[${#positional[@]}]-} in\n"
      "    perch) COMPREPLY=($(compgen -W \"$(_pelm_perches \"$cur\")\" -- \"$cur\")) ;;\n"
      "    bool) COMPREPLY=($(compgen -W \"true false\" -- \"$cur\")) ;;\n"
      "  esac\n"
      "  return 0\n"
      "}\n"
      "\n"
      "complete -F _pelm pelm\n";
  return script;
}

}  // namespace pelm::docs
