// The registry of cases that register themselves (harness/registry.hpp).

#include "harness/registry.hpp"

#include "case_table.hpp"
#include "console_output.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace harness {

namespace {

// Made on first use, so that registrars of every source file find it.
std::vector<TestCase>& registry() {
  static std::vector<TestCase> cases;
  return cases;
}

std::string position(const TestCase& c) {
  return std::string(c.source_file) + ":" + std::to_string(c.start_line);
}

}  // namespace

namespace detail {

Registrar::Registrar(std::string_view name, const char* file, std::source_location where,
                     TestFn body, const CaseOptions& options) {
  TestCase c;
  c.name = name;
  c.ignore = options.ignore;
  c.ignore_message = options.ignore_message;
  c.source_file = file;
  c.start_line = static_cast<std::uint32_t>(where.line());
  c.start_col = static_cast<std::uint32_t>(where.column()) + kCaseMacroWidth;
  c.end_line = c.start_line;
  c.end_col = c.start_col + static_cast<std::uint32_t>(name.size());
  c.should_fail = options.should_fail;
  c.expected_text = options.expected_text;
  c.kind = options.kind;
  c.test = body;
  registry().push_back(c);
}

}  // namespace detail

std::span<const TestCase> registered_cases() {
  // Sorted here rather than at each registration: the cases of all source
  // files have registered before main runs.
  std::vector<TestCase>& cases = registry();
  // Cases of one name (refused by run_registered) by file and line, so that
  // the refusal reads the same whatever order the files registered in.
  std::sort(cases.begin(), cases.end(), [](const TestCase& a, const TestCase& b) {
    return std::tie(a.name, a.source_file, a.start_line) <
           std::tie(b.name, b.source_file, b.start_line);
  });
  return cases;
}

void run_registered(int argc, char** argv) {
  const std::span<const TestCase> cases = registered_cases();
  // Refused by run() too; said here with where each case is registered.
  if (auto twice = cases_of_one_name(cases)) {
    refuse("two cases are named '" + std::string(twice->first->name) + "' (" +
           position(*twice->first) + " and " + position(*twice->second) + ")");
  }
  run(argc, argv, cases);
}

}  // namespace harness
