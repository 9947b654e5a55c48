#include "words.hpp"

#include <algorithm>
#include <cctype>

namespace pelm {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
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

}  // namespace pelm
