#include "words.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <vector>

namespace pelm {
namespace {

bool same_letter(char x, char y) {
  // tolower is undefined for negative values, which a plain char may hold.
  return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes must match first, since this std::equal reads b without checking its end.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_letter);
}

// Edits that turn `a` into `b`: insertions, deletions, substitutions and
// swaps of two neighbouring letters (optimal string alignment distance).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // at(i, j) holds the edits from the first i letters of a to the first j of b.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) {
    at(i, 0) = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    at(0, j) = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = same_letter(a[i - 1], b[j - 1]) ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      // A swap counts once: "lsit" to "list" is 1, not 2.
      if (i > 1 && j > 1 && same_letter(a[i - 1], b[j - 2]) && same_letter(a[i - 2], b[j - 1])) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

}  // namespace

std::optional<bool> parse_bool_word(std::string_view word) {
  if (equals_ignoring_case(word, "true")) {
    return true;
  }
  if (equals_ignoring_case(word, "false")) {
    return false;
  }
  return std::nullopt;
}

std::optional<std::size_t> parse_whole_number(std::string_view word, std::size_t least,
                                              std::size_t most) {
  std::size_t number = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), number);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || number < least ||
      number > most) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::string> nearest_word(std::string_view word,
                                        const std::vector<std::string>& candidates) {
  const std::size_t limit = word.size() <= 4 ? 1 : 2;
  std::optional<std::string> best;
  std::size_t best_distance = limit + 1;
  for (const auto& candidate : candidates) {
    // Each edit changes the length by one at most: a word whose length is
    // further off is no nearer, and is not compared letter by letter (the
    // comparison costs the product of the two lengths).
    const std::size_t length_gap = word.size() > candidate.size() ? word.size() - candidate.size()
                                                                  : candidate.size() - word.size();
    if (length_gap > limit) {
      continue;
    }
    const std::size_t distance = edit_distance(word, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace pelm
