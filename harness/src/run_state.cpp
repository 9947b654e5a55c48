/*
 * Tallies one finished case into the run's totals and files its output in the list for its
 * outcome. Entries keep a pointer to the test, which must therefore outlive them.
 */
#include <string>

#include "report.hpp"

namespace harness {

void RunState::record(const TestCase& test, const Outcome& outcome, std::string_view output) {
  switch (outcome.kind) {
    case OutcomeKind::Passed:
      ++passed;
      successes.push_back({&test, std::string(output)});
      break;
    case OutcomeKind::Failed:
      ++failed;
      failures.push_back({&test, std::string(output)});
      break;
    case OutcomeKind::FailedWithNote: {
      ++failed;
      std::string out(output);
      out += "note: ";
      out += outcome.text.value_or("");
      failures.push_back({&test, std::move(out)});
      break;
    }
    // Adds to the same total as an ordinary failure but lands in its own list, so `failures` can
    // hold fewer entries than `failed` counts.
    case OutcomeKind::TimeLimit:
      ++failed;
      time_failures.push_back({&test, std::string(output)});
      break;
    case OutcomeKind::Ignored:
      ++ignored;
      ignored_cases.push_back({&test, std::string(output)});
      break;
    case OutcomeKind::Measured:
      ++measured;
      break;
  }
}

}  // namespace harness
