/*
 * Checks a table of cases for entries that cannot be run or told apart. The search for duplicates
 * sorts pointers into the caller's span, so the table keeps its order and the returned pointers
 * are valid only while its storage lives.
 */
#include "case_table.hpp"

#include <algorithm>
#include <vector>

namespace harness {

std::optional<std::pair<const TestCase*, const TestCase*>> cases_of_one_name(
    std::span<const TestCase> cases) {
  std::vector<const TestCase*> by_name;
  by_name.reserve(cases.size());
  for (const TestCase& c : cases) {
    by_name.push_back(&c);
  }
  // Stable: of two entries of one name, the earlier stays first.
  std::stable_sort(by_name.begin(), by_name.end(),
                   [](const TestCase* a, const TestCase* b) { return a->name < b->name; });
  const auto twice =
      std::adjacent_find(by_name.begin(), by_name.end(),
                         [](const TestCase* a, const TestCase* b) { return a->name == b->name; });
  if (twice == by_name.end()) {
    return std::nullopt;
  }
  // The second dereference is in range because adjacent_find stops short of the end only when an
  // equal neighbour follows.
  return std::pair{*twice, *(twice + 1)};
}

std::optional<std::string> case_table_error(std::span<const TestCase> cases) {
  for (const TestCase& c : cases) {
    if (c.test == nullptr && c.bench == nullptr) {
      return "the case " + std::string(c.name) + " has no function to run";
    }
  }
  if (auto twice = cases_of_one_name(cases)) {
    return "two cases are named " + std::string(twice->first->name);
  }
  return std::nullopt;
}

}  // namespace harness
