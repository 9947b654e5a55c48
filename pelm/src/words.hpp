#pragma once

// Words of the command line whose meaning pelm decides itself (CLI11 matches
// subcommand and option names exactly). One parse serves both the check of
// the command line and the command, so a word that passes means what it says.

#include <optional>
#include <string_view>

namespace pelm {

// "true" or "false" in any letter case; nothing for any other word.
std::optional<bool> parse_bool_word(std::string_view word);

}  // namespace pelm
