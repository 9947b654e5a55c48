#pragma once

// Words of the command line read loosely (command and option names match
// exactly). One parse serves both the check of the command line and the
// command, so a word that passes means what it says.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelm {

// "true" or "false" in any letter case; nothing for any other word.
std::optional<bool> parse_bool_word(std::string_view word);

// A whole number written in decimal digits alone, from `least` to `most`;
// nothing for any other word.
std::optional<std::size_t> parse_whole_number(std::string_view word, std::size_t least,
                                              std::size_t most);

// The candidate a mistyped `word` most likely meant: the one fewest edits
// away (a letter added, dropped or changed, or two neighbours swapped; letter
// case does not count), the first of equally close ones. At most one edit for
// words of up to 4 letters, two for longer ones; nothing when none is that
// close.
std::optional<std::string> nearest_word(std::string_view word,
                                        const std::vector<std::string>& candidates);

}  // namespace pelm
