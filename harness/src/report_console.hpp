#pragma once

// Pieces the two console formats (pretty, terse) share.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "report.hpp"

namespace harness::console_text {

// Writes text in a color when color is on.
void colored(ReportSink& out, bool color, std::string_view text, TextColor c);

// "\nrunning N tests" with " (shuffle seed: S)" when shuffled, and a line feed.
void run_start(ReportSink& out, std::size_t count, std::optional<std::uint64_t> seed);

// "test NAME has been running for over N seconds\n", N the threshold.
void long_running(ReportSink& out, const TestCase& test, std::chrono::milliseconds threshold);

// "test NAME ... " or "test NAME - MODE ... ".
void test_start(ReportSink& out, const TestCase& test);

// A results section: the captured outputs of the entries that have one, then
// the sorted names.
void results_section(ReportSink& out, std::string_view title,
                     const std::vector<CaseEntry>& entries);

// "\ntest result: ok. 1 passed; ...; finished in 0.00s\n\n".
void summary_line(ReportSink& out, bool color, const RunState& state);

// The per-case lines of a console listing and the count line.
void listed_case(ReportSink& out, const TestCase& test, bool benchmark);
void listing_counts(ReportSink& out, std::size_t tests, std::size_t benchmarks);

}  // namespace harness::console_text
