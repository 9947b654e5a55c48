#pragma once

// The test harness: a suite hands its command line and its case table to
// harness::run, which parses the options, selects, runs and reports cases.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace harness {

enum class TestKind { Unit, Integration, DocExample, Unknown };

// Whether a case is declared to fail.
enum class ShouldFail { No, Yes, YesWithText };

class Bencher;

// A case function: returning is a pass; a check failure (or any exception)
// is a failure.
using TestFn = void (*)();
// A benchmark function, given the timer.
using BenchFn = void (*)(Bencher&);

// One entry of a suite's case table.
struct TestCase {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  std::string_view source_file;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  ShouldFail should_fail = ShouldFail::No;
  std::string_view expected_text;  // with ShouldFail::YesWithText
  bool compile_fail = false;
  bool no_run = false;
  TestKind kind = TestKind::Unknown;
  TestFn test = nullptr;    // set for a test case
  BenchFn bench = nullptr;  // set for a benchmark
};

// Parses args (program path first), then shows help, lists or runs the
// selected cases and writes the report to standard output. Returns when every
// selected case passed (and after help or a listing); otherwise ends the
// process with status 101.
void run(std::span<const std::string> args, std::span<const TestCase> cases);
void run(int argc, char** argv, std::span<const TestCase> cases);

}  // namespace harness
