// The terse console report: one character per case.

#include <string>

#include "report.hpp"
#include "report_console.hpp"

namespace harness {

namespace {

// Shows a run as rows of single characters, each row closed after this many by a marker giving
// cases done and the total. run_start must come first, since it stores the total the markers
// print. Passed and ignored cases extend the row; a failure closes it early and takes a line of
// its own. The outputs and the summary follow in run_finish.
constexpr std::size_t kLineWidth = 87;

class TerseWriter final : public ReportWriter {
 public:
  TerseWriter(ReportSink& out, const WriterConfig& config) : out_(out), config_(config) {}

  void case_discovered(const TestCase& test, bool benchmark) override {
    console_text::listed_case(out_, test, benchmark);
  }

  void discovery_finish(std::size_t, std::size_t, std::size_t) override { out_.flush(); }

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    total_ = count;
    console_text::run_start(out_, count, seed);
    out_.flush();
  }

  void case_started(const TestCase& test) override {
    // Only a benchmark about to be measured gets its name up front, to be completed by its
    // figures. A case with both a test and a benchmark function counts as a test, as it does in
    // the runner.
    if (config_.threads == 1 && config_.benchmarks_measured && test.bench != nullptr &&
        test.test == nullptr) {
      console_text::test_start(out_, test);
      out_.flush();
    }
  }

  void long_running(const TestCase& test) override {
    console_text::long_running(out_, test, config_.long_running);
  }

  void case_result(const TestCase& test, const Outcome& outcome, std::optional<Duration>,
                   std::string_view, const RunState&) override {
    switch (outcome.kind) {
      case OutcomeKind::Passed:
        progress_char(".", TextColor::Green);
        break;
      case OutcomeKind::Ignored:
        progress_char("i", TextColor::Yellow);
        break;
      case OutcomeKind::Failed:
      case OutcomeKind::FailedWithNote:
      case OutcomeKind::TimeLimit:
        // Ends a partly filled row so that the failure starts on a fresh line. The marker comes
        // before the count goes up and so covers earlier cases only: after 90 of 200 cases, three
        // of them in the current row, it reads " 90/200" and the failing case becomes number 91.
        if (column_ != 0) {
          progress_marker();
        }
        ++done_;
        out_.write(std::string(test.name) + " --- ");
        console_text::colored(out_, config_.color, "FAILED", TextColor::Red);
        out_.write("\n");
        break;
      case OutcomeKind::Measured:
        console_text::colored(out_, config_.color, "bench", TextColor::Cyan);
        out_.write(": " + report_text::bench_summary(outcome.bench) + "\n");
        break;
    }
    // A row has no line break until its marker, so each character is flushed as it comes to show
    // progress.
    out_.flush();
  }

  void run_finish(const RunState& state) override {
    if (config_.show_output) {
      console_text::results_section(out_, "successes", state.successes);
    }
    if (state.failed > 0 && !state.failures.empty()) {
      console_text::results_section(out_, "failures", state.failures);
    }
    console_text::summary_line(out_, config_.color, state);
    // When the whole selection is one ignored case, the row shows just an "i", so its reason is
    // spelled out after the summary. The entry's pointer leads into the runner's case list and
    // must not be kept beyond this call.
    if (state.total == 1 && state.ignored_cases.size() == 1) {
      const TestCase& only = *state.ignored_cases.front().test;
      if (only.ignore_message) {
        out_.write("test: " + std::string(only.name) +
                   ", ignore_message: " + std::string(*only.ignore_message) + "\n\n");
      }
    }
    out_.flush();
  }

 private:
  void progress_char(std::string_view c, TextColor color) {
    console_text::colored(out_, config_.color, c, color);
    ++done_;
    ++column_;
    // Equality is enough, as the column grows by one and returns to zero at each marker. The 87th
    // character of a run of 200 without failures is followed by " 87/200".
    if (column_ == kLineWidth) {
      progress_marker();
    }
  }

  void progress_marker() {
    std::string marker(1, ' ');
    marker += std::to_string(done_);
    marker += '/';
    marker += std::to_string(total_);
    marker += '\n';
    out_.write(marker);
    column_ = 0;
  }

  ReportSink& out_;
  WriterConfig config_;
  std::size_t total_ = 0;
  // Counts across rows, whereas `column_` restarts with each one. Neither needs a lock, because
  // the runner reports results one at a time under its mutex.
  std::size_t done_ = 0;
  std::size_t column_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> make_terse_writer(ReportSink& out, const WriterConfig& config) {
  return std::make_unique<TerseWriter>(out, config);
}

}  // namespace harness
