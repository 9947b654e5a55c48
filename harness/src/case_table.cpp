#include "case_table.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace harness {

std::optional<std::string> case_table_error(std::span<const TestCase> cases) {
  for (const TestCase& c : cases) {
    if (c.test == nullptr && c.bench == nullptr) {
      return "the case " + std::string(c.name) + " has no function to run";
    }
  }
  std::vector<std::string_view> names;
  names.reserve(cases.size());
  for (const TestCase& c : cases) {
    names.push_back(c.name);
  }
  std::sort(names.begin(), names.end());
  const auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice != names.end()) {
    return "two cases are named " + std::string(*twice);
  }
  return std::nullopt;
}

}  // namespace harness
