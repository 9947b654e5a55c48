// The runner in process: order, concurrency, long-running notices, fail
// fast, outcomes, capture and thread names, observed through a writer that
// records every event.

#include "runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture.hpp"
#include "failure_header.hpp"
#include "harness/check.hpp"
#include "platform/thread.hpp"
#include "selection.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;

// Turns each writer call into one line of text, so that a test can compare a whole run with a list
// of strings. events and stamps grow together and share an index; outputs, notes and times get one
// entry per result, so outputs[1] belongs to the second result, not to the second event.
class EventLog final : public ReportWriter {
 public:
  void discovery_start() override { add("discovery"); }
  void case_discovered(const TestCase& t, bool bench) override {
    add(std::string(bench ? "bench:" : "test:") + std::string(t.name));
  }
  void discovery_finish(std::size_t tests, std::size_t benches, std::size_t ignored) override {
    add("listed " + std::to_string(tests) + " " + std::to_string(benches) + " " +
        std::to_string(ignored));
  }
  // The seed appears only when one is given: "run 5 seed 42" as against "run 12".
  void run_start(std::size_t count, std::optional<std::uint64_t> seed) override {
    add("run " + std::to_string(count) + (seed ? " seed " + std::to_string(*seed) : ""));
  }
  void case_started(const TestCase& t) override { add("start " + std::string(t.name)); }
  void long_running(const TestCase& t) override { add("long " + std::string(t.name)); }
  void case_result(const TestCase& t, const Outcome& o, std::optional<Duration> time,
                   std::string_view output, const RunState&) override {
    // The outcome's kind is used as an index, so these words must stay in the order of the enum's
    // values, and a new kind needs a word here.
    static const char* kinds[] = {"passed", "failed", "noted", "timelimit", "ignored", "measured"};
    add("result " + std::string(t.name) + " " + kinds[static_cast<int>(o.kind)]);
    // The view is copied into a string, so the log does not depend on the runner's buffer after
    // the call. A missing note is stored as an empty string, which keeps the indexes of the three
    // vectors equal.
    outputs.emplace_back(output);
    notes.push_back(o.text.value_or(""));
    times.push_back(time);
  }
  void run_finish(const RunState& s) override {
    // The order is passed, failed, ignored, measured, filtered out: "finish 2/0/0/0/3" means two
    // passed and three filtered out.
    add("finish " + std::to_string(s.passed) + "/" + std::to_string(s.failed) + "/" +
        std::to_string(s.ignored) + "/" + std::to_string(s.measured) + "/" +
        std::to_string(s.filtered_out));
  }

  void add(std::string event) {
    events.push_back(std::move(event));
    stamps.push_back(std::chrono::steady_clock::now());
  }

  std::vector<std::string> events;
  std::vector<std::chrono::steady_clock::time_point> stamps;  // one per event
  std::vector<std::string> outputs;
  std::vector<std::string> notes;
  std::vector<std::optional<Duration>> times;
};

std::atomic<int> g_running{0};
std::atomic<int> g_max_running{0};

// Counts itself in, raises the recorded maximum if needed, and stays for 20 ms so that cases on
// other threads can overlap with it.
void busy() {
  int now = ++g_running;
  int seen = g_max_running.load();
  // A failed exchange reloads seen, so the loop ends once the maximum is at least now. With now at
  // 3 and seen at 2, another thread storing 4 makes the exchange fail, seen becomes 4, and the
  // larger value stays.
  while (now > seen && !g_max_running.compare_exchange_weak(seen, now)) {
  }
  std::this_thread::sleep_for(20ms);
  --g_running;
}

void pass() {}
// Several tests depend on this text: the output check looks for both values, and an
// expected-failure row searches for "not two".
void fail_check() {
  HARNESS_ASSERT_EQ(1, 2, "one is not two");
}
void sleep_long() {
  std::this_thread::sleep_for(300ms);
}
void sleep_30ms() {
  std::this_thread::sleep_for(30ms);
}

// The fixed position is what the notes later show as "suite.cpp:10:4". The kind matters to the
// time-limit test, which sets limits for integration tests only. Benchmarks pass a null function
// and fill in bench afterwards.
TestCase make(std::string_view name, TestFn fn) {
  TestCase c;
  c.name = name;
  c.source_file = "suite.cpp";
  c.start_line = 10;
  c.start_col = 4;
  c.kind = TestKind::Integration;
  c.test = fn;
  return c;
}

RunOptions opts() {
  RunOptions o;
  return o;
}

// Installs the capture before each run, then calls the runner with the given thread count. The 60
// s default keeps long-running notices out of the short tests that do not ask for them.
RunOutcome run(const std::vector<TestCase>& cases, EventLog& log, std::size_t threads,
               const RunOptions& o = opts(), std::chrono::milliseconds long_running = 60s) {
  capture::install();
  RunnerConfig config;
  config.threads = threads;
  config.long_running = long_running;
  return run_cases(o, cases, log, config);
}

std::vector<std::string> starts_of(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // A match at position 0 means that the event begins with "start "; the six characters cut off
    // are that prefix.
    if (e.rfind("start ", 0) == 0) {
      out.push_back(e.substr(6));
    }
  }
  return out;
}

TEST(Runner, AtMostNCasesAtOnceStartedInRegistryOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    // Counting from 10 gives each name two digits, so the runner's order by name equals the order
    // of creation. With case_2 and case_10 the text order would differ from the numeric one.
    names.push_back("case_" + std::to_string(10 + i));
  }
  std::vector<TestCase> cases;
  for (const auto& n : names) {
    cases.push_back(make(n, busy));
  }
  g_max_running = 0;
  EventLog log;
  RunOutcome r = run(cases, log, 4);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.state.passed, 12u);
  // The upper limit is strict. The lower one asks only for some overlap, since a loaded machine
  // may not get all four threads running at the same moment.
  EXPECT_LE(g_max_running.load(), 4);
  EXPECT_GE(g_max_running.load(), 2);
  EXPECT_EQ(starts_of(log.events), names);
  EXPECT_EQ(log.events.front(), "run 12");
  EXPECT_EQ(log.events.back(), "finish 12/0/0/0/0");
}

// Each case sleeps for the milliseconds its name ends with ("c07_150") and
// records when it ran.
std::mutex g_spans_mutex;
std::map<std::string,
         std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
    g_spans;
void sleeps_as_named() {
  const auto start = std::chrono::steady_clock::now();
  const std::string name(failure::thread_name());
  // The thread is known by its case's name, and the length starts after four characters: "c07_500"
  // gives 500. The span is stored only after the sleep, so an entry exists once its case has
  // ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(name.substr(4))));
  std::lock_guard lock(g_spans_mutex);
  g_spans[name] = {start, std::chrono::steady_clock::now()};
}

TEST(Runner, SchedulingKeepsTheThreadCountBusyAndNoticesOnlyLongCases) {
  constexpr auto kThreshold = 300ms;
  // The lengths avoid the range just around the threshold: 450 and 500 must bring a notice when
  // several threads run, and the others, 150 at most, must not. A length in between would be
  // checked by neither rule.
  const std::vector<int> lengths = {450, 0, 40, 0, 120, 10, 0, 500, 80, 0, 20, 150};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // Padding the index to two digits keeps the names in table order and the length at a fixed
    // offset, as sleeps_as_named needs.
    names.push_back("c" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "_" +
                    std::to_string(lengths[i]));
  }
  std::vector<TestCase> cases;
  for (const auto& n : names) {
    cases.push_back(make(n, sleeps_as_named));
  }
  for (std::size_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // The same names are used for each thread count, so spans of the previous round would
    // otherwise remain.
    g_spans.clear();
    EventLog log;
    RunOutcome r = run(cases, log, threads, opts(), kThreshold);
    EXPECT_EQ(r.state.passed, cases.size());
    EXPECT_EQ(starts_of(log.events), names);
    std::set<std::string> running;
    std::set<std::string> noticed;
    std::size_t finished = 0;
    for (std::size_t i = 0; i < log.events.size(); ++i) {
      const std::string& e = log.events[i];
      if (e.rfind("start ", 0) == 0) {
        running.insert(e.substr(6));
      } else if (e.rfind("result ", 0) == 0) {
        // Whenever the runner waits for a result, as many cases run as the
        // thread count allows.
        EXPECT_EQ(running.size(), std::min(threads, cases.size() - finished)) << e;
        // Cuts the name out of "result c07_500 passed": the last space is at 14, and 14 minus the
        // 7 characters of the prefix gives the name's length.
        running.erase(e.substr(7, e.rfind(' ') - 7));
        ++finished;
      } else if (e.rfind("long ", 0) == 0) {
        const std::string name = e.substr(5);
        noticed.insert(name);
        // A notice only for a case that has itself run about that long.
        const auto& [start, end] = g_spans[name];
        // If the notice is logged after the case has ended, only the time up to its end counts.
        // The start is taken inside the case body, a little after the runner set it going, which
        // is why 100 ms of slack is allowed.
        EXPECT_GE(std::min(end, log.stamps[i]) - start, kThreshold - 100ms) << name;
      }
    }
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const bool must = threads > 1 && std::chrono::milliseconds(lengths[i]) >= kThreshold + 150ms;
      const bool must_not = threads == 1 || std::chrono::milliseconds(lengths[i]) <= kThreshold / 2;
      if (must) {
        EXPECT_TRUE(noticed.count(names[i])) << names[i];
      }
      if (must_not) {
        EXPECT_FALSE(noticed.count(names[i])) << names[i];
      }
    }
  }
}

// A case started by a case thread after every deadline in the queue has
// passed gets its notice at its own deadline, not with its result: the
// runner is woken for it.
TEST(Runner, ALaterCasesNoticeComesAtItsDeadline) {
  constexpr auto kThreshold = 250ms;
  // c00 and c01 are noticed at 250 ms; c02 starts at 300 ms, when c01 ends.
  std::vector<TestCase> cases = {make("c00_400", sleeps_as_named), make("c01_300", sleeps_as_named),
                                 make("c02_900", sleeps_as_named)};
  EventLog log;
  run(cases, log, 2, opts(), kThreshold);
  std::optional<std::chrono::steady_clock::time_point> started;
  std::optional<std::chrono::steady_clock::time_point> noticed;
  for (std::size_t i = 0; i < log.events.size(); ++i) {
    if (log.events[i] == "start c02_900") {
      started = log.stamps[i];
    } else if (log.events[i] == "long c02_900") {
      noticed = log.stamps[i];
    }
  }
  // Both times are dereferenced below, so the test has to stop here if either event is absent.
  ASSERT_TRUE(started && noticed) << ::testing::PrintToString(log.events);
  // With c02 starting at about 300 ms its notice is due at about 550 ms, while its result follows
  // at about 1200 ms. The limits of 250 and 550 ms after the start therefore tell the two moments
  // apart.
  EXPECT_GE(*noticed - *started, kThreshold);
  // Its result comes 900 ms after its start.
  EXPECT_LT(*noticed - *started, kThreshold + 300ms);
}

std::atomic<bool> g_partner_started{false};
// Gives up after 500 waits of 10 ms, about five seconds, so a runner that blocks the partner
// produces a failed case instead of a hanging test.
void waits_for_partner() {
  for (int i = 0; i < 500 && !g_partner_started; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  HARNESS_ASSERT(g_partner_started.load(), "the second case never started");
}
void partner() {
  g_partner_started = true;
}

// With two threads a case that waits for the next one to start must not
// block it: also when its thread has already run a case before.
TEST(Runner, ASecondCaseStartsWhileTheFirstRuns) {
  // Cases run in name order, so the prefix in y_partner puts it after waiter; a plain "partner"
  // would start first and prove nothing. The second list lets a thread finish "first" before the
  // waiting begins.
  const std::vector<std::vector<TestCase>> runs = {
      {make("waiter", waits_for_partner), make("y_partner", partner)},
      {make("first", pass), make("waiter", waits_for_partner), make("y_partner", partner)}};
  for (const std::vector<TestCase>& cases : runs) {
    // Without the reset the second list would find the flag still set by the first, and the waiter
    // would pass at once.
    g_partner_started = false;
    EventLog log;
    RunOutcome r = run(cases, log, 2);
    EXPECT_EQ(r.state.passed, cases.size()) << ::testing::PrintToString(log.outputs);
  }
}

// The notice comes after 60 seconds unless a test says otherwise.
TEST(Runner, LongRunningNoticeDefaultsToSixtySeconds) {
  // The helper run passes 60 s of its own, so a changed default in the configuration would go
  // unnoticed by the tests that use it.
  EXPECT_EQ(RunnerConfig{}.long_running, 60s);
}

TEST(Runner, OneThreadAlternatesStartAndResult) {
  std::vector<TestCase> cases = {make("a", pass), make("b", fail_check), make("c", pass)};
  // An ignored case still gets a start event and a result; only its body is not run.
  cases[2].ignore = true;
  EventLog log;
  RunOutcome r = run(cases, log, 1);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(log.events, (std::vector<std::string>{"run 3", "start a", "result a passed", "start b",
                                                  "result b failed", "start c", "result c ignored",
                                                  "finish 1/1/1/0/0"}));
  EXPECT_NE(log.outputs[1].find("assertion `left == right` failed: one is not two\n  left: 1\n "
                                "right: 2\n"),
            std::string::npos);
}

TEST(Runner, LongRunningNoticeOncePerSlowCaseOnlyWithSeveralThreads) {
  std::vector<TestCase> cases = {make("fast", pass), make("slow", sleep_long)};
  EventLog log;
  // The slow case sleeps 300 ms, three times the threshold, yet only one notice is expected.
  run(cases, log, 2, opts(), 100ms);
  std::vector<std::string> slow;
  for (const auto& e : log.events) {
    // Picks up any notice as well as the slow case's own events, so a wrong notice for the fast
    // case would show up in the comparison.
    if (e.find("slow") != std::string::npos || e.find("long") != std::string::npos) {
      slow.push_back(e);
    }
  }
  EXPECT_EQ(slow, (std::vector<std::string>{"start slow", "long slow", "result slow passed"}));

  EventLog serial;
  run(cases, serial, 1, opts(), 100ms);
  for (const auto& e : serial.events) {
    EXPECT_EQ(e.find("long"), std::string::npos) << e;
  }
}

TEST(Runner, FailFastStopsAfterTheFirstFailure) {
  std::vector<TestCase> cases = {make("a", pass), make("b", fail_check), make("c", pass),
                                 make("d", pass)};
  RunOptions o;
  o.fail_fast = true;
  EventLog log;
  RunOutcome r = run(cases, log, 1, o);
  // With one thread no other case is running when b fails, so nothing is abandoned. The cases c
  // and d get no events and appear in none of the final counts.
  EXPECT_FALSE(r.passed);
  EXPECT_FALSE(r.abandoned);
  EXPECT_EQ(log.events, (std::vector<std::string>{"run 4", "start a", "result a passed", "start b",
                                                  "result b failed", "finish 1/1/0/0/0"}));
}

// The case left running by fail fast below ends only once the process has
// begun to exit (this object's destructor releases it): it then still reads
// what the runner gave it while static destructors run.
std::atomic<bool> g_exit_case_waiting{false};
std::atomic<bool> g_exit_begun{false};
// The loop is limited to about ten seconds, so the thread ends even if the exit is long in coming.
void runs_until_exit() {
  g_exit_case_waiting = true;
  for (int i = 0; i < 1000 && !g_exit_begun; ++i) {
    std::this_thread::sleep_for(10ms);
  }
}
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    g_exit_begun = true;
    // The waiting case polls every 10 ms, so 100 ms gives it time to see the flag and return
    // through the runner's code. If the case was never started there is nothing to wait for.
    if (g_exit_case_waiting) {
      std::this_thread::sleep_for(100ms);
    }
  }
} g_release_at_exit;

TEST(Runner, FailFastWithSeveralThreadsAbandonsRunningCases) {
  std::vector<TestCase> cases = {make("a", fail_check), make("b", runs_until_exit),
                                 make("c", pass)};
  RunOptions o;
  o.fail_fast = true;
  EventLog log;
  // The failure of a ends the run while b still waits for the process to exit. So b has a start
  // but no result, c is not started, and the local cases and log go out of scope with b's thread
  // still alive.
  RunOutcome r = run(cases, log, 2, o);
  EXPECT_FALSE(r.passed);
  EXPECT_TRUE(r.abandoned);
  EXPECT_EQ(log.events, (std::vector<std::string>{"run 3", "start a", "start b", "result a failed",
                                                  "finish 0/1/0/0/0"}));
}

std::atomic<bool> g_slow_case_started{false};
std::atomic<bool> g_slow_case_ended{false};
std::atomic<bool> g_late_case_ran{false};
void slow_then_mark() {
  g_slow_case_started = true;
  std::this_thread::sleep_for(200ms);
  g_slow_case_ended = true;
}
// Ends once the slow case runs, so that its result comes while the slow case
// is in the middle of its work.
void fast_once_slow_runs() {
  for (int i = 0; i < 500 && !g_slow_case_started; ++i) {
    std::this_thread::sleep_for(10ms);
  }
}
void late_case() {
  g_late_case_ran = true;
}

// A writer whose output goes away at the first result.
class BrokenAtFirstResult final : public ReportWriter {
 public:
  // Only this call is overridden; for the other events the base class's own behaviour applies. The
  // error therefore arises at a fixed point, after the first case has ended.
  void case_result(const TestCase&, const Outcome&, std::optional<Duration>, std::string_view,
                   const RunState&) override {
    throw OutputBroken{32};
  }
};

TEST(Runner, BrokenOutputLetsRunningCasesEndAndStartsNoMore) {
  std::vector<TestCase> cases = {make("a_fast", fast_once_slow_runs),
                                 make("b_slow", slow_then_mark), make("c_late", late_case)};
  // The flags are globals, so they are cleared here in case the test is repeated in the same
  // process.
  g_slow_case_started = false;
  g_slow_case_ended = false;
  g_late_case_ran = false;
  BrokenAtFirstResult writer;
  capture::install();
  RunnerConfig config;
  config.threads = 2;
  bool thrown = false;
  // Written as a try block because the flag has to be read at the moment the exception arrives,
  // and its error number must be the one the writer threw.
  try {
    run_cases(opts(), cases, writer, config);
  } catch (const OutputBroken& broken) {
    thrown = true;
    EXPECT_EQ(broken.os_error, 32);
    // Passed on only once the case already running has ended.
    EXPECT_TRUE(g_slow_case_ended.load());
  }
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(g_slow_case_started.load());
  EXPECT_FALSE(g_late_case_ran.load());
}

std::atomic<bool> g_release_hung{false};
void hangs_until_released() {
  for (int i = 0; i < 1000 && !g_release_hung; ++i) {
    std::this_thread::sleep_for(10ms);
  }
}

TEST(Runner, BrokenOutputGivesUpOnAHungCaseAfterTheGracePeriod) {
  std::vector<TestCase> cases = {make("fast", pass), make("hung", hangs_until_released)};
  g_release_hung = false;
  BrokenAtFirstResult writer;
  capture::install();
  RunnerConfig config;
  config.threads = 2;
  config.broken_output_grace = 200ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_cases(opts(), cases, writer, config), OutputBroken);
  // The hung case would hold the run for 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The hung case's thread outlives run_cases, so it is released here instead of polling on during
  // later tests.
  g_release_hung = true;
}

TEST(Runner, EnsureTimeTurnsSlowPassesIntoTimeLimitFailures) {
  TimeOptions t;
  t.ensure = true;
  t.integration = {5ms, 20ms};
  RunOptions o;
  o.time = t;
  // The 30 ms sleep exceeds both limits. The third case shows that a case that fails by itself
  // keeps its own outcome and is not turned into a time-limit failure.
  std::vector<TestCase> cases = {make("quick", pass), make("slow", sleep_30ms),
                                 make("slow_failing", fail_check)};
  EventLog log;
  RunOutcome r = run(cases, log, 1, o);
  // Event 0 opens the run, and then each case adds a start and a result, so the results are at 2,
  // 4 and 6.
  EXPECT_EQ(log.events[2], "result quick passed");
  EXPECT_EQ(log.events[4], "result slow timelimit");
  EXPECT_EQ(log.events[6], "result slow_failing failed");
  ASSERT_TRUE(log.times[1].has_value());
  EXPECT_GE(*log.times[1], 30ms);
  // The time-limit outcome counts as a failure next to the failed check.
  EXPECT_EQ(r.state.failed, 2u);

  // Without time options nothing is timed.
  EventLog untimed;
  run({make("quick", pass)}, untimed, 1);
  EXPECT_FALSE(untimed.times[0].has_value());
}

void throws_runtime_error() {
  throw std::runtime_error("disk on fire");
}
void throws_int() {
  throw 42;
}

TEST(Runner, ExpectedFailureOutcomes) {
  struct Row {
    TestFn fn;
    ShouldFail how;
    std::string_view text;
    std::string result;
    std::string note;
  };
  // The expected text needs only to be contained in the failure message: "on fire" matches "disk
  // on fire". A thrown int carries no text, so it cannot satisfy such a row and gets a note of its
  // own. In the last row no failure is expected, and the same throw is an ordinary failure with an
  // empty note.
  const Row rows[] = {
      {fail_check, ShouldFail::Yes, "", "passed", ""},
      {pass, ShouldFail::Yes, "", "noted", "test did not fail as expected at suite.cpp:10:4"},
      {throws_runtime_error, ShouldFail::YesWithText, "on fire", "passed", ""},
      {fail_check, ShouldFail::YesWithText, "not two", "passed", ""},
      {throws_runtime_error, ShouldFail::YesWithText, "flood", "noted",
       "failure message did not contain the expected text\n   failure message: \"disk on fire\",\n"
       "     expected text: \"flood\""},
      {throws_int, ShouldFail::YesWithText, "flood", "noted",
       "expected a failure with a text message,\n found a failure without one\n     expected "
       "text: \"flood\""},
      {pass, ShouldFail::YesWithText, "x", "noted",
       "test did not fail as expected at suite.cpp:10:4"},
      {throws_int, ShouldFail::No, "", "failed", ""},
  };
  for (const Row& row : rows) {
    TestCase c = make("case", row.fn);
    c.should_fail = row.how;
    c.expected_text = row.text;
    EventLog log;
    run({c}, log, 1);
    EXPECT_EQ(log.events[2], "result case " + row.result) << row.note;
    EXPECT_EQ(log.notes[0], row.note);
  }
}

void writes_everywhere() {
  std::cout << "cout ";
  std::cerr << "cerr ";
  std::clog << "clog ";
  print("print ");
  eprint("eprint ");
  // Each thread is joined by the one that started it, so the grandchild has written before the
  // child ends, and the child before the case does. This makes the order of the captured text
  // fixed.
  spawn_thread([] {
    std::cout << "child ";
    spawn_thread([] { print("grandchild"); }).join();
  }).join();
}

TEST(Runner, CapturesEveryStreamAndInheritingThreads) {
  EventLog log;
  run({make("writer", writes_everywhere)}, log, 2);
  EXPECT_EQ(log.outputs[0], "cout cerr clog print eprint child grandchild");

  RunOptions o;
  o.nocapture = true;
  EventLog uncaptured;
  // With capturing off the case's text should reach the real standard output, so GoogleTest's own
  // capture is placed around the run to see it.
  testing::internal::CaptureStdout();
  run({make("writer", writes_everywhere)}, uncaptured, 1, o);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(uncaptured.outputs[0], "");
  EXPECT_NE(console.find("cout"), std::string::npos);
}

// Threads that captured output end while other threads reuse freed memory
// at once: a thread's capture state must be gone before its thread-local
// storage is (mingw-w64 frees emulated thread-local storage before the
// destructors of thread_local objects run: a thread_local shared_ptr
// crashed this in every run under Wine).
TEST(Runner, ThreadsThatCapturedEndWhileOthersReuseFreedMemory) {
  std::atomic<bool> done{false};
  std::vector<std::thread> churn;
  for (int i = 0; i < 3; ++i) {
    // Each pass allocates strings of 8 to 48 bytes, filled with a recognisable byte, and frees
    // them again. Memory given up by an ending thread is thus likely to be overwritten quickly.
    churn.emplace_back([&] {
      while (!done) {
        std::vector<std::string> blocks;
        for (std::size_t size = 8; size <= 48; ++size) {
          blocks.emplace_back(size, '\xA5');
        }
      }
    });
  }
  // The fault depends on timing, so 200 rounds of four threads give 800 thread ends for it to
  // show.
  for (int round = 0; round < 200; ++round) {
    std::vector<std::thread> ending;
    for (int i = 0; i < 4; ++i) {
      ending.emplace_back([] {
        auto buffer = std::make_shared<capture::Buffer>();
        capture::set_target(buffer);
        harness::print("captured");
        // The target is cleared while the thread still runs, and the text is then read from the
        // buffer, which the local pointer keeps alive.
        capture::set_target(nullptr);
        EXPECT_EQ(buffer->take(), "captured");
      });
    }
    for (std::thread& t : ending) {
      t.join();
    }
  }
  done = true;
  // The churning threads refer to the local flag, and destroying a std::thread that is still
  // joinable ends the program, so they are joined before the scope closes.
  for (std::thread& t : churn) {
    t.join();
  }
}

std::mutex g_names_mutex;
std::vector<std::pair<std::string, std::string>> g_names;  // OS name, failure-header name
std::vector<std::uint64_t> g_thread_ids;

void records_thread_name() {
  // With two threads both cases may record at once; the one lock covers the names and the thread
  // ids.
  std::lock_guard lock(g_names_mutex);
  g_names.emplace_back(platform::current_thread_name(), failure::thread_name());
  g_thread_ids.push_back(platform::current_thread_id());
}

TEST(Runner, CaseThreadsAreNamedAfterTheirCase) {
  const std::string long_name = "a_name_longer_than_fifteen_bytes";
  std::vector<TestCase> cases = {make("short", records_thread_name),
                                 make(long_name, records_thread_name)};
  // Gives the calling thread a known name, so that a runner renaming it by mistake is noticed
  // below.
  platform::set_current_thread_name("runner");
  for (std::size_t threads : {1u, 2u}) {
    g_names.clear();
    g_thread_ids.clear();
    EventLog log;
    run(cases, log, threads);
    // Cases run on threads of their own, never on the runner's.
    EXPECT_EQ(platform::current_thread_name(), "runner");
    for (std::uint64_t id : g_thread_ids) {
      EXPECT_NE(id, platform::current_thread_id()) << threads << " threads";
    }
    // With two threads the cases may record in either order. Sorting by the full name puts the
    // long one at 0 and "short" at 1.
    std::sort(g_names.begin(), g_names.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_EQ(g_names.size(), 2u);
    // The header always names the whole case; the OS name is the case name,
    // cut where the OS limits its length (15 bytes on Linux).
    EXPECT_EQ(g_names[0].second, long_name);
    EXPECT_EQ(g_names[1].second, "short");
    EXPECT_EQ(g_names[1].first, "short");
    // The OS name may be cut but must keep at least 15 bytes, and the next check requires it to be
    // a beginning of the full name.
    EXPECT_GE(g_names[0].first.size(), 15u);
    EXPECT_EQ(long_name.rfind(g_names[0].first, 0), 0u) << g_names[0].first;
  }
}

void bench_body(Bencher& b) {
  b.bytes = 100;
  const auto body = [] { return 1 + 1; };
  b.iter(body);
}

TEST(Runner, BenchmarksRunLastWithBenchAndOnceWithout) {
  TestCase bench = make("a_bench", nullptr);
  bench.bench = bench_body;
  std::vector<TestCase> cases = {bench, make("b_test", pass)};

  EventLog plain;
  // Without the benchmark option the benchmark is treated like a test: it keeps its place by name
  // and is reported as passed, not measured.
  run(cases, plain, 1);
  EXPECT_EQ(plain.events,
            (std::vector<std::string>{"run 2", "start a_bench", "result a_bench passed",
                                      "start b_test", "result b_test passed", "finish 2/0/0/0/0"}));
  RunOptions o;
  o.run_benches = true;
  // Turning tests off does not filter them out: b_test still gets its events and is counted as
  // ignored. The benchmark comes after it although its name sorts first.
  o.run_tests = false;
  EventLog benched;
  run(cases, benched, 2, o);
  EXPECT_EQ(benched.events, (std::vector<std::string>{
                                "run 2", "start b_test", "result b_test ignored", "start a_bench",
                                "result a_bench measured", "finish 0/0/1/1/0"}));

  // An ignored benchmark stays ignored under --bench.
  cases[0].ignore = true;
  EventLog ignored;
  run(cases, ignored, 1, o);
  EXPECT_EQ(ignored.events[4], "result a_bench ignored");
}

TEST(Runner, SelectionAndShuffleSeed) {
  std::vector<TestCase> cases = {make("native_deliver", pass),
                                 make("native_deliver_no_target", pass), make("native_setup", pass),
                                 make("native_stop_all", pass),
                                 make("native_stop_nonexistent", pass)};
  RunOptions o;
  // The filters match parts of names and any one of them is enough, which selects three cases; the
  // skip then removes native_stop_all. Two of five run, so three are counted as filtered out.
  o.filters = {"native_setup", "native_stop"};
  o.skips = {"native_stop_all"};
  EventLog log;
  run(cases, log, 1, o);
  EXPECT_EQ(starts_of(log.events),
            (std::vector<std::string>{"native_setup", "native_stop_nonexistent"}));
  EXPECT_EQ(log.events.back(), "finish 2/0/0/0/3");

  RunOptions exact;
  // Exact matching applies to filters and skips alike: native_deliver does not bring in
  // native_deliver_no_target, and the skip "native" is no case's full name, so it removes nothing.
  exact.exact = true;
  exact.filters = {"native_deliver"};
  exact.skips = {"native"};
  EventLog exact_log;
  run(cases, exact_log, 1, exact);
  EXPECT_EQ(starts_of(exact_log.events), (std::vector<std::string>{"native_deliver"}));

  RunOptions shuffled;
  shuffled.shuffle_seed = 42;
  EventLog first;
  EventLog second;
  run(cases, first, 1, shuffled);
  run(cases, second, 1, shuffled);
  // The expected order is computed with the same selection and shuffle functions, in that
  // sequence. The test thus checks that the runner applies the given seed, without fixing a
  // particular permutation.
  std::vector<SelectedCase> expected = select_cases(shuffled, cases);
  shuffle_cases(expected, 42);
  std::vector<std::string> expected_names;
  for (const auto& c : expected) {
    expected_names.emplace_back(c.test.name);
  }
  EXPECT_EQ(first.events.front(), "run 5 seed 42");
  EXPECT_EQ(starts_of(first.events), expected_names);
  EXPECT_EQ(starts_of(second.events), expected_names);
}

// Whatever the table's order, cases are listed and run by name; cases of the
// same name keep their table order.
TEST(Runner, SelectionIsOrderedByName) {
  // The two cases named "a" differ in their result, which makes their order visible: the passing
  // one stands first in the table and must be run first.
  const std::vector<TestCase> cases = {make("b", pass), make("a", pass), make("c", pass),
                                       make("a", fail_check)};
  EventLog listed;
  list_cases(opts(), cases, listed);
  EXPECT_EQ(listed.events, (std::vector<std::string>{"discovery", "test:a", "test:a", "test:b",
                                                     "test:c", "listed 4 0 0"}));
  EventLog ran;
  run(cases, ran, 1);
  EXPECT_EQ(ran.events,
            (std::vector<std::string>{"run 4", "start a", "result a passed", "start a",
                                      "result a failed", "start b", "result b passed", "start c",
                                      "result c passed", "finish 3/1/0/0/0"}));
}

TEST(Runner, IgnoreHandling) {
  std::vector<TestCase> cases = {make("a", pass), make("b", pass)};
  cases[1].ignore = true;
  cases[1].ignore_message = "later";
  EventLog only;
  RunOptions o;
  // In this mode the ignored case b really runs and passes, while a, which is not ignored, is
  // counted as filtered out.
  o.ignore = IgnoreMode::Only;
  run(cases, only, 1, o);
  EXPECT_EQ(only.events,
            (std::vector<std::string>{"run 1", "start b", "result b passed", "finish 1/0/0/0/1"}));
  EventLog normal;
  run(cases, normal, 1);
  EXPECT_EQ(normal.events[4], "result b ignored");
  // The reason given for ignoring the case reaches the writer as the text of its outcome.
  EXPECT_EQ(normal.notes[1], "later");
}

TEST(Runner, ListingCountsTestsBenchmarksAndIgnored) {
  TestCase bench = make("a_bench", nullptr);
  bench.bench = bench_body;
  std::vector<TestCase> cases = {bench, make("b", pass), make("c", pass)};
  cases[2].ignore = true;
  EventLog log;
  list_cases(RunOptions{}, cases, log);
  // The ignored case c is counted twice, among the two tests and as the one ignored; the benchmark
  // has its own count.
  EXPECT_EQ(log.events, (std::vector<std::string>{"discovery", "bench:a_bench", "test:b", "test:c",
                                                  "listed 2 1 1"}));
}

}  // namespace
}  // namespace harness
