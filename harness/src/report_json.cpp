// The JSON event stream: one object per line, and the JSON listing.

#include <string>

#include "report.hpp"
#include "text/utf8.hpp"

namespace harness {

namespace {

// A text as JSON string contents: decoded lossily (a JSON text is UTF-8, and
// a name or an output may be any bytes), then escaped.
std::string json_text(std::string_view bytes) {
  return report_text::json_escape(text::decode_lossy(bytes));
}

// Every event becomes one complete JSON object, built in a local string and handed to line(). No
// event leaves anything behind for a later one, so a stream that breaks off still holds whole
// objects up to its last finished line.
class JsonWriter final : public ReportWriter {
 public:
  JsonWriter(ReportSink& out, const WriterConfig& config) : out_(out), config_(config) {}

  void discovery_start() override { line(R"({ "type": "suite", "event": "discovery" })"); }

  void case_discovered(const TestCase& test, bool benchmark) override {
    // The raw-string pieces overlap the values: each piece after a text value begins with the
    // quote that closes it. A test named a that is not ignored gives "name": "a", "ignore": false,
    // so moving or dropping a piece unbalances the quotes.
    std::string s = R"({ "type": ")";
    s += benchmark ? "benchmark" : "test";
    s += R"(", "event": "discovered", "name": ")";
    s += json_text(test.name);
    s += R"(", "ignore": )";
    s += test.ignore ? "true" : "false";
    // The key is written even when there is no message, with an empty string as its value. An
    // ignored result in case_result leaves its message key out instead.
    s += R"(, "ignore_message": ")";
    s += json_text(test.ignore_message.value_or(std::string_view()));
    s += R"(", "source_path": ")";
    s += json_text(test.source_file);
    s += R"(", "start_line": )" + std::to_string(test.start_line);
    s += R"(, "start_col": )" + std::to_string(test.start_col);
    s += R"(, "end_line": )" + std::to_string(test.end_line);
    s += R"(, "end_col": )" + std::to_string(test.end_col);
    s += " }";
    line(s);
  }

  void discovery_finish(std::size_t tests, std::size_t benchmarks, std::size_t ignored) override {
    // The total is tests plus benchmarks, and the ignored count is not added: 3 tests, 1 benchmark
    // and 1 ignored give a total of 4.
    line(R"({ "type": "suite", "event": "completed", "tests": )" + std::to_string(tests) +
         R"(, "benchmarks": )" + std::to_string(benchmarks) + R"(, "total": )" +
         std::to_string(tests + benchmarks) + R"(, "ignored": )" + std::to_string(ignored) + " }");
  }

  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    std::string s =
        R"({ "type": "suite", "event": "started", "test_count": )" + std::to_string(count);
    // Without a seed the key is left out rather than written as null.
    if (seed) {
      s += R"(, "shuffle_seed": )" + std::to_string(*seed);
    }
    s += " }";
    line(s);
  }

  void case_started(const TestCase& test) override {
    line(R"({ "type": "test", "event": "started", "name": ")" + json_text(test.name) + "\" }");
  }

  void long_running(const TestCase& test) override {
    // This is a notice, not a result. A case that failed on its time limit is reported by
    // case_result, as "failed" with a reason.
    line(R"({ "type": "test", "event": "timeout", "name": ")" + json_text(test.name) + "\" }");
  }

  void case_result(const TestCase& test, const Outcome& outcome, std::optional<Duration> time,
                   std::string_view output, const RunState&) override {
    // A measured benchmark has an object of its own shape, without event, exec_time or stdout, and
    // returns here. The Measured label in the switch below therefore has nothing to do.
    if (outcome.kind == OutcomeKind::Measured) {
      std::string s = R"({ "type": "bench", "name": ")" + json_text(test.name) +
                      R"(", "median": )" + std::to_string(outcome.bench.median_ns) +
                      R"(, "deviation": )" + std::to_string(outcome.bench.spread_ns);
      if (outcome.bench.mb_per_second) {
        s += R"(, "mib_per_second": )" + std::to_string(*outcome.bench.mb_per_second);
      }
      s += " }";
      line(s);
      return;
    }
    std::string_view event = "ok";
    // Holds at most one finished key and value without a leading comma; the comma is added where
    // it is appended, after exec_time and stdout.
    std::string extra;
    switch (outcome.kind) {
      case OutcomeKind::Passed:
        break;
      case OutcomeKind::Failed:
        event = "failed";
        break;
      case OutcomeKind::FailedWithNote:
        event = "failed";
        // A missing note still yields the message key, with an empty text.
        extra = R"("message": ")" + json_text(outcome.text.value_or("")) + "\"";
        break;
      case OutcomeKind::TimeLimit:
        event = "failed";
        extra = R"("reason": "time limit exceeded")";
        break;
      case OutcomeKind::Ignored:
        event = "ignored";
        if (outcome.text) {
          extra = R"("message": ")" + json_text(*outcome.text) + "\"";
        }
        break;
      case OutcomeKind::Measured:
        break;
    }
    std::string s = R"({ "type": "test", "name": ")" + json_text(test.name) + R"(", "event": ")" +
                    std::string(event) + "\"";
    if (time) {
      // The count is in nanoseconds, so 1,500,000,000 becomes 1.5.
      s += R"(, "exec_time": )" +
           report_text::json_seconds(static_cast<double>(time->count()) / 1e9);
    }
    // Output of a passed case is kept back unless show_output is set; any other outcome carries
    // its output whenever there is some.
    if (!output.empty() && (outcome.kind != OutcomeKind::Passed || config_.show_output)) {
      s += R"(, "stdout": ")" + json_text(output) + "\"";
    }
    if (!extra.empty()) {
      s += ", " + extra;
    }
    s += " }";
    line(s);
  }

  void run_finish(const RunState& state) override {
    // The verdict depends on the failed count alone, so a run with no cases at all is "ok".
    line(R"({ "type": "suite", "event": ")" + std::string(state.failed == 0 ? "ok" : "failed") +
         R"(", "passed": )" + std::to_string(state.passed) + R"(, "failed": )" +
         std::to_string(state.failed) + R"(, "ignored": )" + std::to_string(state.ignored) +
         R"(, "measured": )" + std::to_string(state.measured) + R"(, "filtered_out": )" +
         std::to_string(state.filtered_out) + R"(, "exec_time": )" +
         report_text::json_seconds(static_cast<double>(state.suite_time.count()) / 1e9) + " }");
  }

 private:
  // Takes the string by value to append the line feed in place. Flushing after each object lets a
  // reader follow the run while it is going on; an OutputBroken from the sink passes through to
  // the caller of the event.
  void line(std::string s) {
    s += '\n';
    out_.write(s);
    out_.flush();
  }

  ReportSink& out_;
  WriterConfig config_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_json_writer(ReportSink& out, const WriterConfig& config) {
  return std::make_unique<JsonWriter>(out, config);
}

}  // namespace harness
