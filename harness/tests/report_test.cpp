// The report writers fed synthetic events, and the texts they share.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;

// Records text with colors shown as tags.
class StringSink final : public ReportSink {
 public:
  // Appends with no separator of its own, so the expected strings in the tests must spell out each
  // space and line feed a writer emits.
  void write(std::string_view text) override { text_ += text; }
  void set_color(TextColor c) override {
    // There is no default label, so a color added to TextColor would leave no tag in the text
    // until it gets a case here.
    switch (c) {
      case TextColor::Red:
        text_ += "<red>";
        break;
      case TextColor::Green:
        text_ += "<green>";
        break;
      case TextColor::Yellow:
        text_ += "<yellow>";
        break;
      case TextColor::Cyan:
        text_ += "<cyan>";
        break;
    }
  }
  // The same closing tag ends whichever color was set, so a writer that forgets a reset shows up
  // as a missing tag in the comparison.
  void reset_color() override { text_ += "</>"; }
  // Text is visible in text_ as soon as it is written, so this count is the one sign that a writer
  // flushed.
  void flush() override { ++flushes_; }

  const std::string& text() const { return text_; }
  int flushes() const { return flushes_; }

 private:
  std::string text_;
  int flushes_ = 0;
};

// Builds a case at a fixed place in the source, so location fields in expected output can be
// written as literals.
TestCase make_case(std::string_view name, TestKind kind = TestKind::Integration) {
  TestCase c;
  c.name = name;
  c.source_file = "tests\\suite.cpp";
  c.start_line = 59;
  c.start_col = 4;
  c.end_line = 59;
  // The end column follows from the name: "alpha" has 5 bytes, which gives 4 + 5 = 9.
  c.end_col = 4 + static_cast<std::uint32_t>(name.size());
  c.kind = kind;
  return c;
}

// One finished case to feed to a writer. The test pointer does not own its case, so the case must
// outlive the event and must not move while the event is in use.
struct Event {
  const TestCase* test;
  Outcome outcome;
  // Left empty for an untimed run; the writers then leave the time out, except JUnit, which prints
  // a time of 0 or takes it from the benchmark figures.
  std::optional<Duration> time;
  std::string output;
};

// Drives a writer through one run: every case started then finished.
std::string drive(ReportWriter& w, StringSink& out, const std::vector<Event>& events,
                  std::size_t filtered_out = 0, std::optional<std::uint64_t> seed = std::nullopt) {
  // The state is built here by hand instead of by the runner, so the totals in the expected text
  // depend on the events and the arguments alone.
  RunState state;
  state.total = events.size();
  state.filtered_out = filtered_out;
  // A fixed suite time keeps the closing line stable: 1234ms reads as 1.23s in the text reports
  // and as 1.234 in JSON.
  state.suite_time = 1234ms;
  w.run_start(events.size(), seed);
  for (const Event& e : events) {
    w.case_started(*e.test);
    // Recording comes before the writer hears of the result, so the state passed to case_result
    // already counts this case. In the other order the writer would see totals that lag by one.
    state.record(*e.test, e.outcome, e.output);
    w.case_result(*e.test, e.outcome, e.time, e.output, state);
  }
  // The verdict that run_finish returns is dropped here; the tests judge a run by its text.
  w.run_finish(state);
  // Returns the whole content of the sink, including what a test had written before it called
  // drive, as JsonEventStream does.
  return out.text();
}

// Leaves the benchmark figures at their defaults, so measured outcomes are built by hand where
// they are needed.
Outcome outcome(OutcomeKind kind, std::optional<std::string> text = std::nullopt) {
  Outcome o;
  o.kind = kind;
  o.text = std::move(text);
  return o;
}

// Holds the cases as members so that the pointers stored in events stay valid for the whole test.
// GoogleTest makes a new fixture for each test, so changes to a case do not carry over.
class Writers : public testing::Test {
 protected:
  TestCase a = make_case("alpha");
  TestCase b = make_case("bravo");
  TestCase c = make_case("charlie");
  TestCase d = make_case("delta");
  // Has a blank line inside and a line feed at the end, so the writers must keep inner empty lines
  // as they are.
  const std::string failure_output =
      "printed\n\nthread 'bravo' (7) failed at suite.cpp:3:5:\nboom\n";

  // Gives four different endings: a pass with output, a failure with output, a failure with a note
  // but no output, and an ignored case with a reason. The output "quiet" of the pass must stay out
  // of a report that was not asked to show successes.
  std::vector<Event> run_with_failures() {
    return {
        {&a, outcome(OutcomeKind::Passed), std::nullopt, "quiet\n"},
        {&b, outcome(OutcomeKind::Failed), std::nullopt, failure_output},
        {&c, outcome(OutcomeKind::FailedWithNote, "did not fail"), std::nullopt, ""},
        {&d, outcome(OutcomeKind::Ignored, "slow"), std::nullopt, ""},
    };
  }

  // Every kind of outcome: the run above with a time on the first, then a
  // time-limit failure and a measured benchmark.
  std::vector<Event> every_outcome() {
    // The first event gets a time while the other three stay untimed, so one run shows a writer
    // both forms.
    std::vector<Event> events = run_with_failures();
    events[0].time = 1500ms;
    // Uses alpha a second time, so the run has six events from five cases; the counts in the
    // expected text go by events.
    events.push_back({&a, outcome(OutcomeKind::TimeLimit), 2s, ""});
    // The three figures differ from one another, so a writer that mixed them up would be caught.
    Outcome bench;
    bench.kind = OutcomeKind::Measured;
    bench.bench.median_ns = 1234;
    bench.bench.spread_ns = 56;
    bench.bench.mb_per_second = 10;
    events.push_back({&bench_case, bench, std::nullopt, ""});
    return events;
  }
  // The quotes in the name must come out escaped in JSON and unchanged in the log file.
  TestCase bench_case = make_case("bench \"q\"");

  // Lists alpha as a test and bravo as a benchmark.
  void list_two(ReportWriter& w) {
    w.discovery_start();
    w.case_discovered(a, false);
    w.case_discovered(b, true);
    // The totals are passed in by hand and not counted from the calls above; they must agree with
    // the two cases just listed.
    w.discovery_finish(1, 1, 0);
  }
};

TEST_F(Writers, PrettyWithOneThread) {
  StringSink out;
  // The four settings are color, thread count, whether to show the output of successes, and the
  // time options.
  auto w = make_pretty_writer(out, WriterConfig{false, 1, false, std::nullopt});
  // The failure part comes in two passes, first the outputs and then the names. Charlie printed
  // nothing, so its block holds just the note. The 2 filtered out is the argument given to drive
  // and not a count of events.
  EXPECT_EQ(drive(*w, out, run_with_failures(), 2),
            "\nrunning 4 tests\n"
            "test alpha ... ok\n"
            "test bravo ... FAILED\n"
            "test charlie ... FAILED\n"
            "test delta ... ignored, slow\n"
            "\nfailures:\n\n"
            "---- bravo stdout ----\n" +
                failure_output +
                "\n"
                "---- charlie stdout ----\n"
                "note: did not fail\n"
                "\nfailures:\n"
                "    bravo\n"
                "    charlie\n"
                "\ntest result: FAILED. 1 passed; 2 failed; 1 ignored; 0 measured; 2 filtered "
                "out; finished in 1.23s\n\n");
}

TEST_F(Writers, PrettyColorsWordsAndShowsOutputOfSuccesses) {
  StringSink out;
  auto w = make_pretty_writer(out, WriterConfig{true, 4, true, std::nullopt});
  // Bravo is fed before alpha, yet the list of successes expects alpha first: result lines follow
  // the events, while the closing list is sorted by name.
  std::vector<Event> events = {
      {&b, outcome(OutcomeKind::Passed), std::nullopt, ""},
      {&a, outcome(OutcomeKind::Passed), std::nullopt, ""},
      {&c, outcome(OutcomeKind::Ignored), std::nullopt, ""},
  };
  // Neither pass printed anything, so the first successes heading has no blocks below it and the
  // second one, with the names, follows at once.
  EXPECT_EQ(drive(*w, out, events, 0, 42),
            "\nrunning 3 tests (shuffle seed: 42)\n"
            "test bravo ... <green>ok</>\n"
            "test alpha ... <green>ok</>\n"
            "test charlie ... <yellow>ignored</>\n"
            "\nsuccesses:\n"
            "\nsuccesses:\n"
            "    alpha\n"
            "    bravo\n"
            "\ntest result: <green>ok</>. 2 passed; 0 failed; 1 ignored; 0 measured; 0 filtered "
            "out; finished in 1.23s\n\n");
}

TEST_F(Writers, PrettyTimesAndTimeLimitSection) {
  TimeOptions t;
  // The other time options keep their defaults, and the three times below are chosen to fall on
  // different sides of the default limits for integration cases.
  t.ensure = true;
  StringSink out;
  auto w = make_pretty_writer(out, WriterConfig{true, 2, false, t});
  std::vector<Event> events = {
      {&a, outcome(OutcomeKind::Passed), 499ms, ""},
      {&b, outcome(OutcomeKind::Passed), 600ms, ""},
      {&c, outcome(OutcomeKind::TimeLimit), 1200ms, "slow output\n"},
  };
  // The time itself is colored by how long the case took: 0.499s stays plain, 0.600s turns yellow
  // and 1.200s turns red. Cases over the limit get a section of their own, but count as failed in
  // the result line.
  EXPECT_EQ(drive(*w, out, events),
            "\nrunning 3 tests\n"
            "test alpha ... <green>ok</> <0.499s>\n"
            "test bravo ... <green>ok</><yellow> <0.600s></>\n"
            "test charlie ... <red>FAILED (time limit exceeded)</><red> <1.200s></>\n"
            "\nfailures (time limit exceeded):\n\n"
            "---- charlie stdout ----\n"
            "slow output\n\n"
            "\nfailures (time limit exceeded):\n"
            "    charlie\n"
            "\ntest result: <red>FAILED</>. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
            "out; finished in 1.23s\n\n");
}

TEST_F(Writers, PrettyShowsModesAndLongRunning) {
  TestCase should = make_case("should");
  should.should_fail = ShouldFail::Yes;
  // Copied after should_fail is set, so the two cases differ in the ignore flag alone. The
  // expected text shows the mode for the first and leaves it out for the ignored one.
  TestCase ignored_should = should;
  ignored_should.ignore = true;
  StringSink out;
  auto w = make_pretty_writer(out, WriterConfig{false, 1, false, std::nullopt});
  w->case_started(should);
  // The start line is still open at this point, so the notice lands on it and ends it; the next
  // case then begins on a line of its own.
  w->long_running(should);
  w->case_started(ignored_should);
  EXPECT_EQ(out.text(),
            "test should - should fail ... test should has been running for over 60 seconds\n"
            "test should ... ");
}

TEST_F(Writers, PrettyFlushesThePartialLineBeforeTheCaseRuns) {
  StringSink out;
  auto w = make_pretty_writer(out, WriterConfig{false, 1, false, std::nullopt});
  w->case_started(a);
  EXPECT_EQ(out.text(), "test alpha ... ");
  // A line without a line feed can sit in a buffer while the case runs, which would hide the name
  // of a case that hangs. One start must therefore cause exactly one flush.
  EXPECT_EQ(out.flushes(), 1);
}

TEST_F(Writers, TerseProgressMarkersAndFailures) {
  std::vector<TestCase> cases;
  // The events below point into this vector. They are made after the last push_back, since a
  // reallocation would leave them dangling.
  cases.reserve(90);
  std::vector<std::string> names;
  for (int i = 0; i < 90; ++i) {
    names.push_back("case" + std::to_string(i));
  }
  // Runs as a second loop so that names has its final size before a case is made from one of its
  // strings.
  for (const auto& n : names) {
    cases.push_back(make_case(n));
  }
  std::vector<Event> events;
  for (int i = 0; i < 90; ++i) {
    // Cases 0 and 1 pass, case 2 fails and cases 3 to 89 pass. That gives 2 + 87 = 89 dots, which
    // matches the 89 passed in the result line.
    OutcomeKind k = i == 2 ? OutcomeKind::Failed : OutcomeKind::Passed;
    events.push_back({&cases[static_cast<std::size_t>(i)], outcome(k), 5ms, ""});
  }
  StringSink out;
  // Time options are set and each event carries 5ms, but the expected text has no times for single
  // cases: the terse report leaves them out.
  auto w = make_terse_writer(out, WriterConfig{false, 1, false, TimeOptions{}});
  std::string text = drive(*w, out, events);
  // Two dots, a marker, the failure on its own line; 87 more characters fill
  // a line and get their marker; the last one stays open.
  std::string expected = "\nrunning 90 tests\n.. 2/90\ncase2 --- FAILED\n" + std::string(87, '.') +
                         " 90/90\n" +
                         "\nfailures:\n\nfailures:\n    case2\n"
                         "\ntest result: FAILED. 89 passed; 1 failed; 0 ignored; 0 measured; 0 "
                         "filtered out; finished in 1.23s\n\n";
  EXPECT_EQ(text, expected);
}

TEST_F(Writers, TerseOmitsTimeLimitListAndNamesLoneIgnoredCase) {
  TestCase lone = make_case("lone");
  lone.ignore = true;
  // The reason stands both on the case and in the outcome below, so the expected text holds
  // whichever of the two the writer reads.
  lone.ignore_message = "needs a network";
  StringSink out;
  auto w = make_terse_writer(out, WriterConfig{true, 1, false, std::nullopt});
  EXPECT_EQ(drive(*w, out, {{&lone, outcome(OutcomeKind::Ignored, "needs a network"), {}, ""}}),
            "\nrunning 1 test\n<yellow>i</>"
            "\ntest result: <green>ok</>. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered "
            "out; finished in 1.23s\n\n"
            "test: lone, ignore_message: needs a network\n\n");

  StringSink out2;
  auto w2 = make_terse_writer(out2, WriterConfig{false, 1, false, std::nullopt});
  // A case over its time limit reads as a plain FAILED here, and neither its output "x" nor a list
  // of names follows. The result line still counts it as failed.
  EXPECT_EQ(drive(*w2, out2, {{&a, outcome(OutcomeKind::TimeLimit), {}, "x"}}),
            "\nrunning 1 test\nalpha --- FAILED\n"
            "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 1.23s\n\n");
}

TEST_F(Writers, JsonEventStream) {
  StringSink out;
  auto w = make_json_writer(out, WriterConfig{false, 2, false, std::nullopt});
  // Sent before the run starts, to show that the notice is a complete line by itself and needs no
  // earlier event.
  w->long_running(a);
  std::string text = drive(*w, out, every_outcome(), 0, 7);
  // The comparison is on text, so the order of the keys counts too. Fields without a value are
  // left out: bravo has no exec_time and charlie has no stdout. The 3 failed are bravo, charlie
  // and the second alpha.
  EXPECT_EQ(text,
            R"({ "type": "test", "event": "timeout", "name": "alpha" }
{ "type": "suite", "event": "started", "test_count": 6, "shuffle_seed": 7 }
{ "type": "test", "event": "started", "name": "alpha" }
{ "type": "test", "name": "alpha", "event": "ok", "exec_time": 1.5 }
{ "type": "test", "event": "started", "name": "bravo" }
{ "type": "test", "name": "bravo", "event": "failed", "stdout": "printed\n\nthread 'bravo' (7) failed at suite.cpp:3:5:\nboom\n" }
{ "type": "test", "event": "started", "name": "charlie" }
{ "type": "test", "name": "charlie", "event": "failed", "message": "did not fail" }
{ "type": "test", "event": "started", "name": "delta" }
{ "type": "test", "name": "delta", "event": "ignored", "message": "slow" }
{ "type": "test", "event": "started", "name": "alpha" }
{ "type": "test", "name": "alpha", "event": "failed", "exec_time": 2, "reason": "time limit exceeded" }
{ "type": "test", "event": "started", "name": "bench \"q\"" }
{ "type": "bench", "name": "bench \"q\"", "median": 1234, "deviation": 56, "mib_per_second": 10 }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 3, "ignored": 1, "measured": 1, "filtered_out": 0, "exec_time": 1.234 }
)");
}

// The log file's writer: one line per result and per listed case; beside
// another writer, both get every event and the run's verdict is the first's.
TEST_F(Writers, LogFileLinesBesideTheReport) {
  StringSink report;
  StringSink log;
  // Each writer gets its own sink, so the text of one cannot leak into the comparison of the
  // other.
  auto w = make_both_writers(make_terse_writer(report, WriterConfig{}),
                             make_log_writer(log, WriterConfig{}));
  const std::vector<Event> events = every_outcome();
  // drive returns the text of the sink it is given, which here is that of the first writer.
  EXPECT_NE(drive(*w, report, events).find("test result: FAILED."), std::string::npos);
  // Starts, the run header and the totals leave no line in the log. The benchmark line is built
  // with bench_summary, whose exact layout TimesAndBenchSummary pins down.
  EXPECT_EQ(log.text(),
            "ok alpha <1.500s>\nfailed bravo\nfailed: did not fail charlie\nignored: slow delta\n"
            "failed (time limit exceeded) alpha <2.000s>\n" +
                report_text::bench_summary(events.back().outcome.bench) + " bench \"q\"\n");
  // One flush for each of the six results, so the log is up to date after every case.
  EXPECT_EQ(log.flushes(), 6);

  StringSink listed;
  auto lister = make_log_writer(listed, WriterConfig{});
  list_two(*lister);
  EXPECT_EQ(listed.text(), "test alpha\nbenchmark bravo\n");
}

TEST_F(Writers, JsonListing) {
  TestCase listed = make_case("native_list_empty");
  // The same value make_case works out, as the name has 17 bytes and 4 + 17 = 21. The 7 bytes of
  // "skipped" give the 11 in the second line.
  listed.end_col = 21;
  TestCase ignored = make_case("skipped");
  ignored.ignore = true;
  ignored.ignore_message = "why\n";
  StringSink out;
  auto w = make_json_writer(out, WriterConfig{});
  w->discovery_start();
  w->case_discovered(listed, false);
  w->case_discovered(ignored, true);
  // The ignored case is also one of the two listed, so the total is 1 + 1 = 2 and the ignored
  // count is not added to it.
  w->discovery_finish(1, 1, 1);
  EXPECT_EQ(out.text(), R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "native_list_empty", "ignore": false, "ignore_message": "", "source_path": "tests\\suite.cpp", "start_line": 59, "start_col": 4, "end_line": 59, "end_col": 21 }
{ "type": "benchmark", "event": "discovered", "name": "skipped", "ignore": true, "ignore_message": "why\n", "source_path": "tests\\suite.cpp", "start_line": 59, "start_col": 4, "end_line": 59, "end_col": 11 }
{ "type": "suite", "event": "completed", "tests": 1, "benchmarks": 1, "total": 2, "ignored": 1 }
)");
}

// Names and outputs of any bytes still give valid JSON and well-formed XML.
TEST_F(Writers, MachineReportsOfTextThatIsNotUtf8OrXml) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // 0xFF can never occur in UTF-8, while 0x01 is valid UTF-8 but not a character XML 1.0 allows.
  // The two formats must therefore treat them differently.
  TestCase odd = make_case("bad\xff\x01name");
  const std::vector<Event> events{
      {&odd, outcome(OutcomeKind::FailedWithNote, "n\x02"), std::nullopt, "\x1b[31mred\r\n"}};
  StringSink json;
  auto jw = make_json_writer(json, WriterConfig{});
  drive(*jw, json, events);
  // JSON replaces just the 0xFF, since it can write control characters as escapes. Inside a raw
  // string the backslash sequences are literal text, which is what the writer must emit.
  EXPECT_NE(json.text().find(R"({ "type": "test", "name": "bad)" + r +
                             R"(\u0001name", "event": "failed", "stdout": "\u001b[31mred\r\n", )"
                             R"("message": "n\u0002" })"),
            std::string::npos)
      << json.text();
  StringSink junit;
  auto xw = make_junit_writer(junit, WriterConfig{});
  drive(*xw, junit, events);
  // XML needs both bytes of the name replaced, hence two replacement characters in a row. In the
  // output the escape byte is replaced too, while carriage return and line feed survive as
  // references outside the CDATA sections.
  EXPECT_NE(junit.text().find(R"(<testcase classname="integration" name="bad)" + r + r +
                              R"(name" time="0"><failure message="n)" + r +
                              R"(" type="assert"/><system-out><![CDATA[)" + r +
                              R"([31mred]]>&#xD;&#xA;<![CDATA[]]></system-out></testcase>)"),
            std::string::npos)
      << junit.text();
}

TEST_F(Writers, PrettyListing) {
  StringSink out;
  auto w = make_pretty_writer(out, WriterConfig{});
  list_two(*w);
  // The blank line before the totals separates them from the listed cases; the empty listing below
  // has nothing to separate and starts with the totals.
  EXPECT_EQ(out.text(), "alpha: test\nbravo: benchmark\n\n1 test, 1 benchmark\n");
  StringSink empty;
  auto w2 = make_pretty_writer(empty, WriterConfig{});
  w2->discovery_finish(0, 0, 0);
  EXPECT_EQ(empty.text(), "0 tests, 0 benchmarks\n");
  StringSink terse;
  auto w3 = make_terse_writer(terse, WriterConfig{});
  w3->case_discovered(a, false);
  w3->discovery_finish(1, 0, 0);
  // The terse listing has neither the blank line nor the totals, which leaves one line per case.
  EXPECT_EQ(terse.text(), "alpha: test\n");
}

TEST_F(Writers, JunitDocument) {
  // For unit cases the class name is the part before the last "::", so this one splits into
  // module::inner and works; a name without "::" gets the class name root.
  TestCase unit = make_case("module::inner::works", TestKind::Unit);
  TestCase top = make_case("toplevel", TestKind::Unit);
  // Split at the " - ", with the outer spaces trimmed. The expected name ends in a parenthesis
  // followed by a quote, which would end an ordinary raw string, hence the x delimiter below.
  TestCase doc = make_case(" src/lib.rs - thing (line 3) ", TestKind::DocExample);
  TestCase unknown = make_case("a<b>", TestKind::Unknown);
  Outcome bench;
  bench.kind = OutcomeKind::Measured;
  // This event has no time, so the 2.5 in the expected element comes from these 2.5e9 nanoseconds.
  bench.bench.total_ns = 2.5e9;
  std::vector<Event> events = run_with_failures();
  events.push_back({&unit, outcome(OutcomeKind::Passed), 250ms, "shown\n"});
  events.push_back({&top, outcome(OutcomeKind::TimeLimit), 1s, "x"});
  events.push_back({&doc, outcome(OutcomeKind::FailedWithNote, "a \"quoted\"\nnote"), {}, ""});
  events.push_back({&unknown, bench, {}, ""});
  StringSink out;
  // The opening element carries the totals, so it can be written only once the results are known.
  // The third setting asks for the output of successes, which is why "quiet" and "shown" appear.
  auto w = make_junit_writer(out, WriterConfig{false, 1, true, std::nullopt});
  // Eight events give seven testcase elements: delta was ignored and appears in the skipped count
  // alone. The 4 failures are bravo, charlie, toplevel and the documentation example; toplevel
  // gets the type timeout and its output is left out.
  EXPECT_EQ(
      drive(*w, out, events),
      R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="4" tests="8" skipped="1" >)"
      R"(<testcase classname="integration" name="alpha" time="0"><system-out><![CDATA[quiet]]>&#xA;<![CDATA[]]></system-out></testcase>)"
      R"(<testcase classname="integration" name="bravo" time="0"><failure type="assert"/><system-out><![CDATA[printed]]>&#xA;&#xA;<![CDATA[thread 'bravo' (7) failed at suite.cpp:3:5:]]>&#xA;<![CDATA[boom]]>&#xA;<![CDATA[]]></system-out></testcase>)"
      R"(<testcase classname="integration" name="charlie" time="0"><failure message="did not fail" type="assert"/></testcase>)"
      R"(<testcase classname="module::inner" name="works" time="0.25"><system-out><![CDATA[shown]]>&#xA;<![CDATA[]]></system-out></testcase>)"
      R"(<testcase classname="root" name="toplevel" time="1"><failure type="timeout"/></testcase>)"
      R"x(<testcase classname="src/lib.rs" name="thing (line 3)" time="0"><failure message="a &quot;quoted&quot;&#xA;note" type="assert"/></testcase>)x"
      R"(<testcase classname="benchmark::unknown" name="a&lt;b&gt;" time="2.5" />)"
      R"(<system-out/><system-err/></testsuite></testsuites>)"
      "\n");
}

TEST(ReportText, JsonEscapesByteByByte) {
  std::string all;
  // Starts at 0 so that the string holds a NUL byte; an escape that stopped there would return an
  // empty text.
  for (int i = 0; i < 32; ++i) {
    all += static_cast<char>(i);
  }
  // Five of these bytes have a short form in JSON. The vertical tab, 0x0b, has none and takes the
  // long form, in lowercase hex.
  EXPECT_EQ(report_text::json_escape(all),
            "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019"
            "\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f");
  // 0x7f is escaped although JSON does not ask for it, and the slash is left alone. 0xFF passes
  // through unchanged, so the replacement seen in the JSON writer's output is a separate step from
  // this function.
  EXPECT_EQ(report_text::json_escape("\"a\\b\x7f\xc3\xa9\xff/"), "\\\"a\\\\b\\u007f\xc3\xa9\xff/");
}

TEST(ReportText, JsonSecondsAreShortestPlainDecimals) {
  // Whole numbers get neither a decimal point nor trailing zeros.
  EXPECT_EQ(report_text::json_seconds(0), "0");
  EXPECT_EQ(report_text::json_seconds(2), "2");
  EXPECT_EQ(report_text::json_seconds(0.1), "0.1");
  EXPECT_EQ(report_text::json_seconds(1.234567891), "1.234567891");
  // Very small and very large values are written out in full and never with an exponent, which is
  // the form many number formatters would pick here.
  EXPECT_EQ(report_text::json_seconds(1e-7), "0.0000001");
  EXPECT_EQ(report_text::json_seconds(1e21), "1000000000000000000000");
}

TEST(ReportText, CdataSplitsTerminatorsAndLines) {
  // A CDATA section cannot contain its own end marker, so the marker is cut after the two brackets
  // and the rest opens a new section. The start of an XML declaration is cut in the same way,
  // between its two characters.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", "<![CDATA[]]>"},
      {"plain", "<![CDATA[plain]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"<?xml", "<![CDATA[<]]><![CDATA[?xml]]>"},
      // Empty sections between line feeds go; those the wrapping makes at
      // either end stay.
      {"\nx", "<![CDATA[]]>&#xA;<![CDATA[x]]>"},
      {"x\n", "<![CDATA[x]]>&#xA;<![CDATA[]]>"},
      {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
      {"\n\nx\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[x]]>&#xA;<![CDATA[]]>"},
      {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      // Text that itself opens a section before a break stays inside one.
      {"<![CDATA[", "<![CDATA[<![CDATA[]]>"},
      {"x<![CDATA[\n", "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[]]>"},
  };
  for (const auto& [bytes, expected] : rows) {
    EXPECT_EQ(report_text::cdata(bytes), expected) << bytes;
  }
}

// XML 1.0 has no way to write these characters, not even as references.
TEST(ReportText, XmlTextReplacesWhatXmlCannotCarry) {
  // XML parsers turn a raw carriage return into a line feed, so it is written as a reference.
  // U+FFFE takes three bytes in UTF-8 and gives one replacement character, not three.
  EXPECT_EQ(report_text::cdata("a\x1b\rb\xef\xbf\xbe"),
            "<![CDATA[a\xEF\xBF\xBD]]>&#xD;<![CDATA[b\xEF\xBF\xBD]]>");
  // A raw tab in an attribute would be read back as a space, hence the reference. U+FFFF and the
  // lone 0xFF after it each give one replacement character.
  EXPECT_EQ(report_text::xml_attr("\x01\t\xef\xbf\xbf\xff<"),
            "\xEF\xBF\xBD&#x9;\xEF\xBF\xBD\xEF\xBF\xBD&lt;");
}

TEST(ReportText, TimesAndBenchSummary) {
  // 1.9995 seconds rounds up at three digits, and the carry must reach the whole seconds: 2.000s
  // and not 1.1000s or 1.999s.
  EXPECT_EQ(report_text::seconds(1999500us, 3), "2.000s");
  EXPECT_EQ(report_text::seconds(1234ms, 2), "1.23s");
  EXPECT_EQ(report_text::seconds(0ns, 2), "0.00s");
  BenchFigures s;
  s.median_ns = 1234567;
  s.spread_ns = 1000;
  // The median is right-aligned in 14 columns so that the lines of several benchmarks line up;
  // "1,234,567" has 9 characters and gets 5 spaces before it.
  EXPECT_EQ(report_text::bench_summary(s), "     1,234,567 ns/iter (+/- 1,000)");
  s.median_ns = 12;
  s.spread_ns = 0;
  s.mb_per_second = 83;
  // The throughput part appears once mb_per_second is set, and was absent above while it still had
  // its default.
  EXPECT_EQ(report_text::bench_summary(s), "            12 ns/iter (+/- 0) = 83 MB/s");
}

}  // namespace
}  // namespace harness
