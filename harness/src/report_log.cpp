// The log file (--logfile): one line per listed case or case result, and
// the writer that sends every event to two writers (the report and the log).

#include <string>

#include "report.hpp"

namespace harness {

namespace {

// Writes one line per discovered case and per result, flushed at once so that the log is current
// while the run goes on. The other events keep the empty bodies of ReportWriter and leave no trace
// in the log.
class LogWriter final : public ReportWriter {
 public:
  explicit LogWriter(ReportSink& out) : out_(out) {}

  void case_discovered(const TestCase& test, bool benchmark) override {
    out_.write(std::string(benchmark ? "benchmark " : "test ") + std::string(test.name) + "\n");
    out_.flush();
  }

  void case_result(const TestCase& test, const Outcome& outcome, std::optional<Duration> time,
                   std::string_view, const RunState&) override {
    // The outcome comes first, then the name and, if known, the time: a passed case a::b that took
    // 12 ms gives "ok a::b <0.012s>".
    std::string line;
    switch (outcome.kind) {
      case OutcomeKind::Passed:
        line = "ok";
        break;
      case OutcomeKind::Failed:
        line = "failed";
        break;
      case OutcomeKind::FailedWithNote:
        // The note goes in as it is, without the decoding and escaping of the JSON and JUnit
        // writers.
        line = "failed: " + outcome.text.value_or("");
        break;
      case OutcomeKind::TimeLimit:
        line = "failed (time limit exceeded)";
        break;
      case OutcomeKind::Ignored:
        line = outcome.text ? "ignored: " + *outcome.text : std::string("ignored");
        break;
      case OutcomeKind::Measured:
        line = report_text::bench_summary(outcome.bench);
        break;
    }
    line += ' ';
    line += test.name;
    if (time) {
      line += " <" + report_text::seconds(*time, 3) + ">";
    }
    line += '\n';
    out_.write(line);
    out_.flush();
  }

 private:
  ReportSink& out_;
};

// Passes each event on to both writers. An event added to ReportWriter needs an override here too;
// otherwise the empty base body would swallow it for both without a compile error.
class BothWriters final : public ReportWriter {
 public:
  // Takes ownership of both writers. Neither may be null, as the events call through them
  // unchecked.
  BothWriters(std::unique_ptr<ReportWriter> first, std::unique_ptr<ReportWriter> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  void discovery_start() override {
    // The order is the same in every event. If the first writer throws OutputBroken, the second
    // does not receive that event.
    first_->discovery_start();
    second_->discovery_start();
  }
  void case_discovered(const TestCase& test, bool benchmark) override {
    first_->case_discovered(test, benchmark);
    second_->case_discovered(test, benchmark);
  }
  void discovery_finish(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override {
    first_->discovery_finish(tests, benchmarks, ignored);
    second_->discovery_finish(tests, benchmarks, ignored);
  }
  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    first_->run_start(count, seed);
    second_->run_start(count, seed);
  }
  void case_started(const TestCase& test) override {
    first_->case_started(test);
    second_->case_started(test);
  }
  void long_running(const TestCase& test) override {
    first_->long_running(test);
    second_->long_running(test);
  }
  void case_result(const TestCase& test, const Outcome& outcome, std::optional<Duration> time,
                   std::string_view output, const RunState& state) override {
    // Both writers see the same outcome, output view and state; a writer that needs the output
    // after the call has to copy it.
    first_->case_result(test, outcome, time, output, state);
    second_->case_result(test, outcome, time, output, state);
  }
  void run_finish(const RunState& state) override {
    first_->run_finish(state);
    second_->run_finish(state);
  }

 private:
  std::unique_ptr<ReportWriter> first_;
  std::unique_ptr<ReportWriter> second_;
};

}  // namespace

// The configuration has no effect on the log. The writer keeps a reference to the sink, which must
// outlive it.
std::unique_ptr<ReportWriter> make_log_writer(ReportSink& out, const WriterConfig&) {
  return std::make_unique<LogWriter>(out);
}

std::unique_ptr<ReportWriter> make_both_writers(std::unique_ptr<ReportWriter> first,
                                                std::unique_ptr<ReportWriter> second) {
  return std::make_unique<BothWriters>(std::move(first), std::move(second));
}

}  // namespace harness
