// pelm's command line: an argument vector read by the grammar table.
//
// Input: NUL-separated fields, the words after "pelm".
//
// Properties: every line ends as a command to run, help or one complaint; a
// complaint's first line is one line without control characters (words are
// shown in quoted form), followed by a usage line, or it says that a command
// is required; a line that runs gives a value to no switch ("--all=x") and
// is read the same once more with its flags (and the values of those that
// take one) moved to the end, which is the table's promise that flags may
// stand anywhere.

#include <string>
#include <vector>

#include "command_line.hpp"
#include "fuzz_input.hpp"
#include "grammar.hpp"

namespace {

bool has_control_character(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> words = fuzz::fields(fuzz::as_text(data, size));
  const pelm::CommandLine line = pelm::parse_command_line(words);
  FUZZ_CHECK(pelm::parse_command_line(words) == line);

  switch (line.outcome) {
    case pelm::CommandLine::Outcome::Mistake: {
      FUZZ_CHECK(line.text.rfind("pelm: ", 0) == 0);
      const std::size_t end = line.text.find('\n');
      FUZZ_CHECK(end != std::string::npos);
      const std::string_view first = std::string_view(line.text).substr(0, end);
      FUZZ_CHECK(!has_control_character(first));
      FUZZ_CHECK(first == "pelm: a command is required" ||
                 line.text.compare(end + 1, 11, "Usage: pelm") == 0);
      break;
    }
    case pelm::CommandLine::Outcome::Help:
      FUZZ_CHECK(!line.text.empty() && line.text.back() == '\n');
      break;
    case pelm::CommandLine::Outcome::Run: {
      // Flags moved behind the positional words: the same invocation. A
      // flag is a word that starts with "--" before any "--" word; one that
      // takes a value moves with the word after it, its value.
      const pelm::CommandSpec& spec = *line.invocation.command;
      auto takes_value = [&](std::string_view word) {
        for (const pelm::FlagSpec& flag : spec.flags) {
          if (flag.name == word && flag.value != nullptr) {
            return true;
          }
        }
        return false;
      };
      std::vector<std::string_view> reordered;
      std::vector<std::string_view> flags;
      bool positional_only = false;
      bool command_seen = false;
      for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const bool option = command_seen && !positional_only && word.size() > 1 &&
                            word.front() == '-' && word != "--";
        if (option && takes_value(word) && i + 1 < words.size()) {
          auto& to = word.starts_with("--") ? flags : reordered;
          to.push_back(word);
          to.push_back(words[++i]);
          continue;
        }
        if (option && word.starts_with("--")) {
          FUZZ_CHECK(word.find('=') == std::string_view::npos);
          flags.push_back(word);
          continue;
        }
        positional_only = positional_only || (command_seen && word == "--");
        command_seen = command_seen || (!word.starts_with('-') && word != "live");
        reordered.push_back(word);
      }
      if (!positional_only) {
        reordered.insert(reordered.end(), flags.begin(), flags.end());
        FUZZ_CHECK(pelm::parse_command_line(reordered) == line);
      }
      break;
    }
  }
  return 0;
}
