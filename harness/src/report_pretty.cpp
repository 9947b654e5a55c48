// The pretty console report: one line per case.

#include <string>

#include "report.hpp"
#include "report_console.hpp"

namespace harness {

namespace {

// Turns listing and run events into console text, where each finished case gets a line with its
// name, a verdict and, when one is passed in, its time. With one thread the name is written at the
// case's start and the verdict completes the line later; with several, both are written together
// at the result. The writer keeps no tally of its own: run_finish takes its figures and collected
// outputs from the RunState it is given.
class PrettyWriter final : public ReportWriter {
 public:
  PrettyWriter(ReportSink& out, const WriterConfig& config) : out_(out), config_(config) {}

  void case_discovered(const TestCase& test, bool benchmark) override {
    console_text::listed_case(out_, test, benchmark);
  }

  void discovery_finish(std::size_t tests, std::size_t benchmarks, std::size_t) override {
    console_text::listing_counts(out_, tests, benchmarks);
    out_.flush();
  }

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    console_text::run_start(out_, count, seed);
    out_.flush();
  }

  void case_started(const TestCase& test) override {
    // The complement of the thread test in case_result: if both wrote the name it would appear
    // twice, if neither did the verdict would stand alone.
    if (config_.threads == 1) {
      console_text::test_start(out_, test);
      out_.flush();
    }
  }

  void long_running(const TestCase& test) override {
    console_text::long_running(out_, test, config_.long_running);
  }

  void case_result(const TestCase& test, const Outcome& outcome, std::optional<Duration> time,
                   std::string_view, const RunState&) override {
    // Other cases may have started or finished since this one began, so a name written back then
    // could have their text after it.
    if (config_.threads > 1) {
      console_text::test_start(out_, test);
    }
    const bool c = config_.color;
    switch (outcome.kind) {
      case OutcomeKind::Passed:
        console_text::colored(out_, c, "ok", TextColor::Green);
        break;
      case OutcomeKind::Failed:
      case OutcomeKind::FailedWithNote:
        console_text::colored(out_, c, "FAILED", TextColor::Red);
        break;
      case OutcomeKind::TimeLimit:
        console_text::colored(out_, c, "FAILED (time limit exceeded)", TextColor::Red);
        break;
      case OutcomeKind::Ignored:
        // The runner also reports tests as ignored when only benchmarks are to run; those carry no
        // text and get the bare word.
        if (outcome.text) {
          console_text::colored(out_, c, "ignored, " + *outcome.text, TextColor::Yellow);
        } else {
          console_text::colored(out_, c, "ignored", TextColor::Yellow);
        }
        break;
      case OutcomeKind::Measured:
        console_text::colored(out_, c, "bench", TextColor::Cyan);
        out_.write(": " + report_text::bench_summary(outcome.bench));
        break;
    }
    if (time) {
      write_time(test, *time);
    }
    out_.write("\n");
    // With one thread the runner's next step is the next case-started or the
    // run-finish event, which flushes this line together with its own text.
    if (config_.threads > 1) {
      out_.flush();
    }
  }

  void run_finish(const RunState& state) override {
    if (config_.show_output) {
      console_text::results_section(out_, "successes", state.successes);
    }
    if (state.failed > 0) {
      // Time-limit failures count in `failed` too, so either list can be empty here, and an empty
      // one gets no section.
      if (!state.failures.empty()) {
        console_text::results_section(out_, "failures", state.failures);
      }
      if (!state.time_failures.empty()) {
        console_text::results_section(out_, "failures (time limit exceeded)", state.time_failures);
      }
    }
    console_text::summary_line(out_, config_.color, state);
    out_.flush();
  }

 private:
  void write_time(const TestCase& test, Duration time) {
    std::string text = " <" + report_text::seconds(time, 3) + ">";
    // Without color or thresholds the time is still written, just plain.
    if (config_.color && config_.time) {
      const TimeThreshold& t = config_.time->for_kind(test.kind);
      // Critical is tested first because such a time normally passes the warning limit too. Both
      // limits are inclusive: with the default unit thresholds of 50 and 100 ms, 120 ms gives a
      // red " <0.120s>", 50 ms a yellow one, and 49 ms stays plain.
      if (time >= t.critical) {
        console_text::colored(out_, true, text, TextColor::Red);
        return;
      }
      if (time >= t.warn) {
        console_text::colored(out_, true, text, TextColor::Yellow);
        return;
      }
    }
    out_.write(text);
  }

  // Held by reference, so the sink must outlive the writer; the configuration is a copy.
  ReportSink& out_;
  WriterConfig config_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_pretty_writer(ReportSink& out, const WriterConfig& config) {
  return std::make_unique<PrettyWriter>(out, config);
}

}  // namespace harness
