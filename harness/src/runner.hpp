#pragma once

// Runs the selected cases: order, threads, capture, timing, outcomes, and
// every report event.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "options.hpp"
#include "report.hpp"

namespace harness {

struct RunnerConfig {
  std::size_t threads = 1;
  // When a running case gets its long-running notice (more than one thread).
  std::chrono::milliseconds long_running{60000};
  // After a failed report write, how long running cases get to end (and
  // remove what they made) before the run gives up on them: enough for any
  // case of the suite that is not stuck, and a bound for one that is.
  std::chrono::milliseconds broken_output_grace{5000};
};

struct RunOutcome {
  RunState state;
  bool passed = true;
  // Fail fast stopped the run with cases still running; the caller must end
  // the process without waiting for them.
  bool abandoned = false;
};

// Everything from selection to the run-finish event.
RunOutcome run_cases(const RunOptions& options, std::span<const TestCase> cases,
                     ReportWriter& writer, const RunnerConfig& config);

// Lists the selection through the writer's discovery events.
void list_cases(const RunOptions& options, std::span<const TestCase> cases, ReportWriter& writer);

}  // namespace harness
