// The JUnit document: one line, written when the run finishes.

#include <string>
#include <vector>

#include "report.hpp"
#include "text/utf8.hpp"

namespace harness {

namespace {

using report_text::xml_attr;

// A result held back until the end of the run. The case is kept by pointer, so the TestCase must
// outlive run_finish; the output arrives as a view and is copied.
struct Kept {
  const TestCase* test;
  Outcome outcome;
  std::optional<Duration> time;
  std::string output;
};

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = s.find_first_not_of(ws);
  // Empty or all-blank text has to leave here, because substr with npos as its start would throw.
  // For " ab " the start is 1 and the last kept position 2, which gives a length of 2.
  if (b == std::string_view::npos) {
    return {};
  }
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Class name and name of a case, from its kind.
std::pair<std::string, std::string> class_and_name(const TestCase& test) {
  std::string_view name = test.name;
  switch (test.kind) {
    case TestKind::Integration:
      return {"integration", std::string(name)};
    case TestKind::Unit: {
      // Splits at the last separator, so a::b::c becomes class a::b and name c. A name without one
      // goes under "root".
      std::size_t sep = name.rfind("::");
      if (sep == std::string_view::npos) {
        return {"root", std::string(name)};
      }
      return {std::string(name.substr(0, sep)), std::string(name.substr(sep + 2))};
    }
    case TestKind::DocExample: {
      // Splits at the first " - ", so later ones stay in the name: "x - y - z" becomes class x and
      // name "y - z". Without a separator the whole text is the class and the name is empty.
      std::size_t sep = name.find(" - ");
      if (sep == std::string_view::npos) {
        return {std::string(trim(name)), ""};
      }
      return {std::string(trim(name.substr(0, sep))), std::string(trim(name.substr(sep + 3)))};
    }
    case TestKind::Unknown:
      break;
  }
  return {"unknown", std::string(name)};
}

// A case without a time gets "0", since the time attribute is written either way.
std::string seconds_text(std::optional<Duration> time) {
  return time ? report_text::json_seconds(static_cast<double>(time->count()) / 1e9) : "0";
}

// Results are collected in kept_ and written by run_finish, because the testsuite tag comes before
// the cases but carries counts known only at the end. Until then the sink has received just the
// XML declaration.
class JunitWriter final : public ReportWriter {
 public:
  JunitWriter(ReportSink& out, const WriterConfig& config) : out_(out), config_(config) {}

  // A JUnit listing is written by the pretty writer.

  void run_start(std::size_t, std::optional<std::uint64_t>) override {
    // No line feed follows, which keeps the whole document on one line.
    out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    out_.flush();
  }

  void case_result(const TestCase& test, const Outcome& outcome, std::optional<Duration> time,
                   std::string_view output, const RunState&) override {
    kept_.push_back({&test, outcome, time, std::string(output)});
  }

  void run_finish(const RunState& state) override {
    std::string s = "<testsuites>";
    // The counts come from the run state, not from kept_. Ignored cases are counted in skipped but
    // get no testcase element, so there can be fewer elements than the tests attribute says.
    s += R"(<testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::to_string(state.failed) + R"(" tests=")" + std::to_string(state.total) +
         R"(" skipped=")" + std::to_string(state.ignored) + R"(" >)";
    for (const Kept& k : kept_) {
      auto [cls, name] = class_and_name(*k.test);
      // The tag is left without its closing bracket, so that each outcome can end it with "/>" or
      // go on with child elements.
      std::string open = R"(<testcase classname=")" + xml_attr(cls) + R"(" name=")" +
                         xml_attr(name) + R"(" time=")" + seconds_text(k.time) + "\"";
      switch (k.outcome.kind) {
        case OutcomeKind::Passed:
          s += open;
          if (config_.show_output && !k.output.empty()) {
            s += "><system-out>" + report_text::cdata(text::decode_lossy(k.output)) +
                 "</system-out></testcase>";
          } else {
            s += "/>";
          }
          break;
        case OutcomeKind::Failed:
        case OutcomeKind::FailedWithNote:
          s += open + ">";
          if (k.outcome.kind == OutcomeKind::Failed) {
            s += R"(<failure type="assert"/>)";
          } else {
            s += R"(<failure message=")" + xml_attr(k.outcome.text.value_or("")) +
                 R"(" type="assert"/>)";
          }
          // Unlike for a passed case, the output of a failure is written whatever show_output
          // says.
          if (!k.output.empty()) {
            s +=
                "<system-out>" + report_text::cdata(text::decode_lossy(k.output)) + "</system-out>";
          }
          s += "</testcase>";
          break;
        case OutcomeKind::TimeLimit:
          s += open + R"(><failure type="timeout"/></testcase>)";
          break;
        case OutcomeKind::Measured:
          // Does not use the opening tag built above: the class gets a prefix, a::b becoming
          // benchmark::a::b, and the time is the sum of the samples instead of the case's time.
          s += R"(<testcase classname="benchmark::)" + xml_attr(cls) + R"(" name=")" +
               xml_attr(name) + R"(" time=")" +
               report_text::json_seconds(k.outcome.bench.total_ns / 1e9) + R"(" />)";
          break;
        case OutcomeKind::Ignored:
          break;
      }
    }
    s += "<system-out/><system-err/></testsuite></testsuites>\n";
    out_.write(s);
    out_.flush();
  }

 private:
  ReportSink& out_;
  WriterConfig config_;
  std::vector<Kept> kept_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(ReportSink& out, const WriterConfig& config) {
  return std::make_unique<JunitWriter>(out, config);
}

}  // namespace harness
