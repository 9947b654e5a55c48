#pragma once

// The report: outcomes, the run state, where text goes, and the one
// interface every report format implements.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.hpp"
#include "report_time.hpp"

namespace harness {

enum class OutcomeKind { Passed, Failed, FailedWithNote, TimeLimit, Ignored, Measured };

struct BenchFigures {
  std::uint64_t median_ns = 0;
  std::uint64_t spread_ns = 0;
  std::optional<std::uint64_t> mb_per_second;
  double total_ns = 0;  // sum of the samples
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::Passed;
  // The note (FailedWithNote) or the ignore message (Ignored, when given).
  std::optional<std::string> text;
  BenchFigures bench;  // Measured
};

using Duration = std::chrono::nanoseconds;

struct CaseEntry {
  const TestCase* test;
  std::string output;
};

struct RunState {
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  Duration suite_time{0};
  std::vector<CaseEntry> successes;
  std::vector<CaseEntry> failures;
  std::vector<CaseEntry> time_failures;
  std::vector<CaseEntry> ignored_cases;

  // Counts the result and files it in its list; a note is appended to the
  // output kept for the failures section.
  void record(const TestCase& test, const Outcome& outcome, std::string_view output);
};

enum class TextColor { Red = 1, Green = 2, Yellow = 3, Cyan = 6 };

// Thrown by a ReportSink that cannot write (the reader of a pipe went away, a
// full disk). The runner lets the cases already running end, so that each
// cleans up after itself, starts no more, and passes it on; the run then
// ends with the io error line and status 101.
struct OutputBroken {
  int os_error;
};

// Where a writer's text goes. Every member may throw OutputBroken.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void set_color(TextColor color) = 0;
  virtual void reset_color() = 0;
  // Makes everything written so far visible.
  virtual void flush() = 0;
};

// The report-writer interface. Every event does nothing unless a writer
// overrides it.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void discovery_start() {}
  virtual void case_discovered(const TestCase& /*test*/, bool /*benchmark*/) {}
  virtual void discovery_finish(std::size_t /*tests*/, std::size_t /*benchmarks*/,
                                std::size_t /*ignored*/) {}
  virtual void run_start(std::size_t /*count*/, std::optional<std::uint64_t> /*seed*/) {}
  virtual void case_started(const TestCase& /*test*/) {}
  virtual void long_running(const TestCase& /*test*/) {}
  virtual void case_result(const TestCase& /*test*/, const Outcome& /*outcome*/,
                           std::optional<Duration> /*time*/, std::string_view /*output*/,
                           const RunState& /*state*/) {}
  // The run's verdict is not the writer's to decide: the runner's (failed
  // count 0) is final.
  virtual void run_finish(const RunState& /*state*/) {}
};

struct WriterConfig {
  bool color = false;
  std::size_t threads = 1;
  bool show_output = false;
  std::optional<TimeOptions> time;
  // Benchmarks are measured (--bench) rather than run once as tests.
  bool benchmarks_measured = false;
  // How long a case runs before its long-running notice.
  std::chrono::milliseconds long_running{60000};
};

std::unique_ptr<ReportWriter> make_pretty_writer(ReportSink& out, const WriterConfig& config);
std::unique_ptr<ReportWriter> make_terse_writer(ReportSink& out, const WriterConfig& config);
std::unique_ptr<ReportWriter> make_json_writer(ReportSink& out, const WriterConfig& config);
std::unique_ptr<ReportWriter> make_junit_writer(ReportSink& out, const WriterConfig& config);
// The log file: "test NAME" per listed case, an outcome line per result.
std::unique_ptr<ReportWriter> make_log_writer(ReportSink& out, const WriterConfig& config);
// Every event to `first`, then to `second`.
std::unique_ptr<ReportWriter> make_both_writers(std::unique_ptr<ReportWriter> first,
                                                std::unique_ptr<ReportWriter> second);

// Texts shared by the writers.
namespace report_text {

// "1.234s": seconds with `decimals` decimals.
std::string seconds(Duration d, int decimals);
// Seconds in the shortest form that reads back to the same double, never in
// exponent form ("0", "1.5", "0.000123").
std::string json_seconds(double seconds);
// JSON string contents, escaped byte by byte.
std::string json_escape(std::string_view bytes);
// Output as XML character data in CDATA sections, on one line.
std::string cdata(std::string_view bytes);
// An XML attribute value's text, escaped.
std::string xml_attr(std::string_view text);
// "  1,234,567 ns/iter (+/- 1,000)" and " = N MB/s" with a throughput.
std::string bench_summary(const BenchFigures& summary);
// The decimal digits grouped by three with ",".
std::string grouped(std::uint64_t value);

}  // namespace report_text

// The mode text shown for a case declared to fail.
inline constexpr std::string_view kShouldFailMode = "should fail";

}  // namespace harness
