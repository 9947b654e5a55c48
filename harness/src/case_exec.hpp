#pragma once

// One case on the thread that runs it: name the thread, capture its output,
// time it, call its function and turn the ending into an outcome.

#include <optional>
#include <string>

#include "report.hpp"
#include "report_time.hpp"

namespace harness {

struct ExecSettings {
  bool capture = true;
  std::optional<TimeOptions> time;  // timing is measured only with time options
  bool measure_benchmarks = false;
};

struct Finished {
  std::size_t slot = 0;
  Outcome outcome;
  std::optional<Duration> time;
  std::string output;
};

Finished execute_case(const TestCase& test, std::size_t slot, const ExecSettings& settings);

}  // namespace harness
