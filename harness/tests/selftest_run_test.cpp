// The synthetic suite run as a child process: exact outputs and exit
// statuses of whole runs, with times and thread ids normalized.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace {

// The self-test suite with `args`, none of the harness's variables inherited
// and `env` set.
platform::Command suite_command(std::vector<std::string> args,
                                std::vector<std::pair<std::string, std::string>> env = {}) {
  return child_command(HARNESS_SELFTEST_BIN, std::move(args), std::move(env));
}

// Runs the suite to its end and hands back its exit code and both output streams as a Ran. Tests
// that must act while the suite still runs use spawn_suite, or suite_command with platform::Child,
// instead.
Ran run_suite(std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> env = {}) {
  return run_child(suite_command(std::move(args), std::move(env)));
}

// The self-test suite started with standard output piped or discarded, its
// input and standard error discarded.
platform::Result<platform::Child> spawn_suite(std::vector<std::string> args,
                                              std::vector<std::pair<std::string, std::string>> env,
                                              platform::Stdio out) {
  // The callers of spawn_suite look at the report or at how the run ended, not at error text, so
  // standard error goes nowhere. A pipe for it that nobody reads could fill up and block the
  // suite.
  platform::Command cmd = suite_command(std::move(args), std::move(env));
  cmd.in = platform::Stdio::Null;
  cmd.out = out;
  cmd.err = platform::Stdio::Null;
  return platform::Child::spawn(cmd);
}

// How `child` ended, when it ends within `limit`; else a failure that says
// `late`, and the child is killed and collected.
std::optional<platform::ExitStatus> ends_within(platform::Child& child,
                                                std::chrono::milliseconds limit, const char* late) {
  // The result has two layers: an error means that the waiting itself failed, while a value
  // without a status means that the child is still running when the limit is over.
  auto ended = child.wait_for(limit);
  EXPECT_TRUE(ended) << ended.error().display();
  if (ended && ended.value()) {
    return *ended.value();
  }
  // Reached when the limit is over and also when wait_for failed, so a failed wait records two
  // failures, the error text above and this one.
  ADD_FAILURE() << late;
  // Killing comes first because the wait below has no limit: a case told to sleep for 60 s would
  // hold up the test for as long. The wait then collects the ended child, so that no process
  // outlives the test.
  EXPECT_TRUE(child.kill());
  EXPECT_TRUE(child.wait());
  return std::nullopt;
}

// Times and thread ids vary between runs; nothing else may.
std::string normalize(std::string s) {
  // The quoted name is kept through $1 and the digits alone are replaced: "thread 'main' (4711)"
  // becomes "thread 'main' (TID)". A header with another thread name therefore still fails the
  // comparison.
  s = std::regex_replace(s, std::regex(R"(thread '([^']*)' \((\d+)\))"), "thread '$1' (TID)");
  // The patterns also pin down the number format. "finished in 0.06s" becomes "finished in T",
  // unit included, but "finished in 0.1s" has one decimal, stays as it is and fails the
  // comparison. The next pattern asks for three decimals in the same way.
  s = std::regex_replace(s, std::regex(R"(finished in \d+\.\d\ds)"), "finished in T");
  s = std::regex_replace(s, std::regex(R"( <\d+\.\d{3}s>)"), " <T>");
  s = std::regex_replace(s, std::regex(R"("exec_time": [0-9.]+)"), R"("exec_time": T)");
  // The leading " *" takes in the padding before the number, whose width changes with the number
  // of digits, and the replacement puts back one space: "bench:       1,234 ns/iter (+/- 56)"
  // becomes "bench: N ns/iter (+/- N)".
  s = std::regex_replace(s, std::regex(R"( *[0-9,]+ ns/iter \(\+/- [0-9,]+\))"),
                         " N ns/iter (+/- N)");
  return s;
}

// The source lines of the self-test suite.
const std::vector<std::string>& selftest_source() {
  // A function-local static is filled on the first call, whenever that comes. The first call is
  // made by the initializer of kFailuresSection, before a test runs, and the later calls share the
  // same lines.
  static const std::vector<std::string> lines = [] {
    std::ifstream in(HARNESS_SELFTEST_SOURCE, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << HARNESS_SELFTEST_SOURCE;
    std::vector<std::string> read;
    // getline drops the newline, so element i holds line i + 1 of the file. The functions that
    // turn an index into a position add that 1.
    for (std::string line; std::getline(in, line);) {
      read.push_back(line);
    }
    return read;
  }();
  return lines;
}

// The expected output with the self-test suite's source positions filled in
// from its source, so that editing it moves no expectation: "@line(fn)" is
// the line on which the case function fn is declared, "@check(fn)" the
// line:column of the first check (or throw) in its body.
std::string at_source(std::string expected) {
  // Works in one pass over the expected text: what lies between two tokens is copied, and a token
  // is replaced by what `declared` or `check` finds in the source. A function that can't be found
  // records a test failure and leaves a value that can't match, so the comparison that follows
  // fails too.
  const std::vector<std::string>& source = selftest_source();
  // Returns the zero-based index of the declaring line; a caller that prints it adds 1.
  auto declared = [&](const std::string& fn) -> std::size_t {
    for (std::size_t i = 0; i < source.size(); ++i) {
      // rfind with position 0 tests for a prefix. The closing parenthesis belongs to the searched
      // text, so a name isn't taken for a longer one that starts the same way, and the line must
      // start with the macro, which leaves out its own #define.
      if (source[i].rfind("SELFTEST_CASE(" + fn + ")", 0) == 0) {
        return i;
      }
    }
    ADD_FAILURE() << "no case function " << fn << " in " << HARNESS_SELFTEST_SOURCE;
    // One past the last index: the loop in `check` then starts beyond the end and doesn't run, so
    // a missing function indexes nothing.
    return source.size();
  };
  // Gives "line:column" of the first check in a body, both counted from 1 as in the failure
  // headers. For check_eq_plain the macro is found at offset 2 of the line after the declaration,
  // which gives column 3.
  auto check = [&](const std::string& fn) -> std::string {
    // The body ends at a line that is exactly "}", so the closing brace of a case must stand alone
    // in the first column. An indented brace doesn't end the search: in prints_and_fails the "  }"
    // of the if is passed before the HARNESS_ASSERT_EQ is found.
    for (std::size_t i = declared(fn) + 1; i < source.size() && source[i] != "}"; ++i) {
      // Plain text search: "HARNESS_ASSERT" finds HARNESS_ASSERT_EQ as well, and a comment in the
      // body that contains one of these words would count as the check. A case with several checks
      // gets the position of the first, so the one that fails has to come first in its body.
      for (const char* word : {"HARNESS_ASSERT", "HARNESS_REQUIRE", "throw "}) {
        if (const auto col = source[i].find(word); col != std::string::npos) {
          return std::to_string(i + 1) + ":" + std::to_string(col + 1);
        }
      }
    }
    ADD_FAILURE() << "no check in the body of " << fn;
    return "?";
  };
  // Names may hold lower-case letters and underscores. With a digit in the name of a case function
  // its token wouldn't match here and would stay in the expected text unfilled.
  static const std::regex token(R"(@(line|check)\(([a-z_]+)\))");
  std::string filled;
  // The start of the text not copied yet. It and the match iterator point into `expected`, which
  // therefore must not change during the loop; the result grows in a string of its own.
  auto from = expected.cbegin();
  for (std::sregex_iterator it(expected.begin(), expected.end(), token), end; it != end; ++it) {
    const std::smatch& m = *it;
    filled.append(from, m[0].first);
    filled += m[1] == "line" ? std::to_string(declared(m[2]) + 1) : check(m[2]);
    from = m[0].second;
  }
  // Copies what follows the last token. Text without a token comes back unchanged, so callers may
  // pass each expectation through here.
  filled.append(from, expected.cend());
  return filled;
}

// The options that unlock the unstable part of the command line. They are accepted together with
// kUnlock in the environment, so the tests that pass kUnstable pass kUnlock as well.
const std::vector<std::string> kUnstable = {"-Z", "unstable-options"};
const std::pair<std::string, std::string> kUnlock = {"HARNESS_UNSTABLE", "1"};

// Joins two argument lists, `b` after `a`. Taking `a` by value leaves the shared constants as they
// are, and the calls can be nested.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The failures section of a whole run, shared by the pretty and terse runs.
const std::string kFailuresSection = at_source(
    "\nfailures:\n\n"
    "---- check_condition stdout ----\n\n"
    "thread 'check_condition' (TID) failed at selftest_cases.cpp:@check(check_condition):\n"
    "assertion failed: answer == 42\n"
    "note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n\n"
    "---- check_eq_plain stdout ----\n\n"
    "thread 'check_eq_plain' (TID) failed at selftest_cases.cpp:@check(check_eq_plain):\n"
    "assertion `left == right` failed\n  left: -1\n right: 0\n\n"
    "---- check_message stdout ----\n\n"
    "thread 'check_message' (TID) failed at selftest_cases.cpp:@check(check_message):\n"
    "expected READY:x but got: nothing\nat all\n\n"
    "---- expect_fail_but_passes stdout ----\n"
    "note: test did not fail as expected at selftest_cases.cpp:@line(passes):6\n"
    "---- expect_fail_wrong_text stdout ----\n\n"
    "thread 'expect_fail_wrong_text' (TID) failed at selftest_cases.cpp:@check(fails_with_bang):\n"
    "bang\n"
    "note: failure message did not contain the expected text\n"
    "   failure message: \"bang\",\n"
    "     expected text: \"boom\"\n"
    "---- prints_and_fails stdout ----\n"
    "some output\n\n"
    "thread 'prints_and_fails' (TID) failed at selftest_cases.cpp:@check(prints_and_fails):\n"
    "assertion `left == right` failed: setup should exit 0\n  left: 2\n right: 0\n\n"
    "---- require_message stdout ----\n\n"
    "thread 'require_message' (TID) failed at selftest_cases.cpp:@check(require_message):\n"
    "failed to run pelm: Custom { kind: NotFound, error: \"no such thing\" }\n\n"
    "---- require_plain stdout ----\n\n"
    "thread 'require_plain' (TID) failed at selftest_cases.cpp:@check(require_plain):\n"
    "a step required to succeed returned an error: Custom { kind: NotFound, error: \"no such "
    "thing\" }\n\n"
    "\nfailures:\n"
    "    check_condition\n    check_eq_plain\n    check_message\n    expect_fail_but_passes\n"
    "    expect_fail_wrong_text\n    prints_and_fails\n    require_message\n    require_plain\n"
    "\ntest result: FAILED. 6 passed; 8 failed; 2 ignored; 0 measured; 0 filtered out; finished in "
    "T\n\n");

// With one thread the cases run and report in the order of the table, so the whole output can be
// compared as one text. The benchmark counts as a passed test here: 6 passed, 8 failed and 2
// ignored make up the 16 cases, with 0 measured.
TEST(SelftestRun, PrettyOneThreadWholeRun) {
  Ran r = run_suite({"--test-threads", "1"});
  EXPECT_EQ(r.code, 101);
  // prints_both_streams writes to standard error and passes; the empty stream here shows that this
  // output was captured and not shown.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(normalize(r.out),
            "\nrunning 16 tests\n"
            "test bench_sum ... ok\n"
            "test check_condition ... FAILED\n"
            "test check_eq_plain ... FAILED\n"
            "test check_message ... FAILED\n"
            "test expect_fail_any - should fail ... ok\n"
            "test expect_fail_but_passes - should fail ... FAILED\n"
            "test expect_fail_text - should fail ... ok\n"
            "test expect_fail_wrong_text - should fail ... FAILED\n"
            "test ignored_case ... ignored, needs a network\n"
            "test passes ... ok\n"
            "test prints_and_fails ... FAILED\n"
            "test prints_both_streams ... ok\n"
            "test require_message ... FAILED\n"
            "test require_plain ... FAILED\n"
            "test sleeps ... ok\n"
            "test terminates ... ignored\n" +
                kFailuresSection);
}

// A dot stands for a pass and an "i" for an ignored case; a failure gets a line of its own, and
// the row of marks before it is closed with the number of cases done. "i. 10/16" is ignored_case
// and passes, the ninth and tenth case. The last row, ".i", has no count because no failure
// follows it.
TEST(SelftestRun, TerseOneThreadWholeRun) {
  Ran r = run_suite({"-q", "--test-threads", "1"});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(normalize(r.out),
            "\nrunning 16 tests\n"
            ". 1/16\n"
            "check_condition --- FAILED\ncheck_eq_plain --- FAILED\ncheck_message --- FAILED\n"
            ". 5/16\nexpect_fail_but_passes --- FAILED\n"
            ". 7/16\nexpect_fail_wrong_text --- FAILED\n"
            "i. 10/16\nprints_and_fails --- FAILED\n"
            ". 12/16\nrequire_message --- FAILED\nrequire_plain --- FAILED\n"
            ".i" +
                kFailuresSection);
}

// With --show-output every header is shown, also that of an expected
// failure that passes (with four threads it may be the first in time, and
// carry the hint).
TEST(SelftestRun, SeveralThreadsReportEveryCaseAndOneHint) {
  // Four threads finish in no fixed order, so the test looks for single lines anywhere in the
  // report instead of comparing the whole.
  Ran r = run_suite({"--test-threads", "4", "--show-output"});
  EXPECT_EQ(r.code, 101);
  std::string out = normalize(r.out);
  EXPECT_EQ(out.rfind("\nrunning 16 tests\n", 0), 0u);
  for (const char* line : {"test passes ... ok\n", "test check_condition ... FAILED\n",
                           "test ignored_case ... ignored, needs a network\n",
                           "test expect_fail_any - should fail ... ok\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  // The hint goes with the first failure in time, and which case that is depends on the threads.
  // The test therefore counts the hints and asks for exactly one, wherever it stands.
  std::size_t hints = 0;
  // Searching on from p + 1 steps past the match just counted; from p the same one would be found
  // without end.
  for (std::size_t p = out.find("note: run with"); p != std::string::npos;
       p = out.find("note: run with", p + 1)) {
    ++hints;
  }
  EXPECT_EQ(hints, 1u);
  EXPECT_NE(out.find("test result: FAILED. 6 passed; 8 failed; 2 ignored; 0 measured; 0 filtered "
                     "out; finished in T\n\n"),
            std::string::npos);
}

// Without --exact a filter matches any part of a name: "check_eq" selects 1 case, "prints" 2,
// "expect_fail" 4 and "ignored" 1, together 8 of the 16. The one thread keeps the order of events
// fixed.
const std::vector<std::string> kSubset = {"--test-threads", "1",           "check_eq",
                                          "prints",         "expect_fail", "ignored"};

// A case gives a "started" event followed by its result. The summary has to add up with kSubset: 3
// passed, 4 failed and 1 ignored are the 8 selected cases, and the other 8 are filtered out.
TEST(SelftestRun, JsonEventStream) {
  Ran r = run_suite(with(with(kUnstable, {"--format", "json"}), kSubset), {kUnlock});
  EXPECT_EQ(r.code, 101);
  // In the raw string "\n" is a backslash and an n, as JSON writes a line break inside a string,
  // while the real line breaks separate the events. For a wrong failure text, what the case
  // printed and the harness's verdict arrive apart, as "stdout" and "message".
  EXPECT_EQ(normalize(r.out), at_source(R"({ "type": "suite", "event": "started", "test_count": 8 }
{ "type": "test", "event": "started", "name": "check_eq_plain" }
{ "type": "test", "name": "check_eq_plain", "event": "failed", "stdout": "\nthread 'check_eq_plain' (TID) failed at selftest_cases.cpp:@check(check_eq_plain):\nassertion `left == right` failed\n  left: -1\n right: 0\nnote: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n" }
{ "type": "test", "event": "started", "name": "expect_fail_any" }
{ "type": "test", "name": "expect_fail_any", "event": "ok" }
{ "type": "test", "event": "started", "name": "expect_fail_but_passes" }
{ "type": "test", "name": "expect_fail_but_passes", "event": "failed", "message": "test did not fail as expected at selftest_cases.cpp:@line(passes):6" }
{ "type": "test", "event": "started", "name": "expect_fail_text" }
{ "type": "test", "name": "expect_fail_text", "event": "ok" }
{ "type": "test", "event": "started", "name": "expect_fail_wrong_text" }
{ "type": "test", "name": "expect_fail_wrong_text", "event": "failed", "stdout": "\nthread 'expect_fail_wrong_text' (TID) failed at selftest_cases.cpp:@check(fails_with_bang):\nbang\n", "message": "failure message did not contain the expected text\n   failure message: \"bang\",\n     expected text: \"boom\"" }
{ "type": "test", "event": "started", "name": "ignored_case" }
{ "type": "test", "name": "ignored_case", "event": "ignored", "message": "needs a network" }
{ "type": "test", "event": "started", "name": "prints_and_fails" }
{ "type": "test", "name": "prints_and_fails", "event": "failed", "stdout": "some output\n\nthread 'prints_and_fails' (TID) failed at selftest_cases.cpp:@check(prints_and_fails):\nassertion `left == right` failed: setup should exit 0\n  left: 2\n right: 0\n" }
{ "type": "test", "event": "started", "name": "prints_both_streams" }
{ "type": "test", "name": "prints_both_streams", "event": "ok" }
{ "type": "suite", "event": "failed", "passed": 3, "failed": 4, "ignored": 1, "measured": 0, "filtered_out": 8, "exec_time": T }
)"));
}

// The document is one line. Line breaks of captured output are written as &#xA; between CDATA
// sections, and as &#xA; inside the message attribute, where quotes become &quot;. ignored_case
// has no testcase element: it is counted in tests="8" and skipped="1", but 7 elements follow.
TEST(SelftestRun, JunitDocument) {
  Ran r = run_suite(with(with(kUnstable, {"--format", "junit"}), kSubset), {kUnlock});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(
      normalize(r.out),
      at_source(
          R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="4" tests="8" skipped="1" >)"
          R"(<testcase classname="integration" name="check_eq_plain" time="0"><failure type="assert"/><system-out><![CDATA[]]>&#xA;<![CDATA[thread 'check_eq_plain' (TID) failed at selftest_cases.cpp:@check(check_eq_plain):]]>&#xA;<![CDATA[assertion `left == right` failed]]>&#xA;<![CDATA[  left: -1]]>&#xA;<![CDATA[ right: 0]]>&#xA;<![CDATA[note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace]]>&#xA;<![CDATA[]]></system-out></testcase>)"
          R"(<testcase classname="integration" name="expect_fail_any" time="0"/>)"
          R"(<testcase classname="integration" name="expect_fail_but_passes" time="0"><failure message="test did not fail as expected at selftest_cases.cpp:@line(passes):6" type="assert"/></testcase>)"
          R"(<testcase classname="integration" name="expect_fail_text" time="0"/>)"
          R"(<testcase classname="integration" name="expect_fail_wrong_text" time="0"><failure message="failure message did not contain the expected text&#xA;   failure message: &quot;bang&quot;,&#xA;     expected text: &quot;boom&quot;" type="assert"/><system-out><![CDATA[]]>&#xA;<![CDATA[thread 'expect_fail_wrong_text' (TID) failed at selftest_cases.cpp:@check(fails_with_bang):]]>&#xA;<![CDATA[bang]]>&#xA;<![CDATA[]]></system-out></testcase>)"
          R"(<testcase classname="integration" name="prints_and_fails" time="0"><failure type="assert"/><system-out><![CDATA[some output]]>&#xA;&#xA;<![CDATA[thread 'prints_and_fails' (TID) failed at selftest_cases.cpp:@check(prints_and_fails):]]>&#xA;<![CDATA[assertion `left == right` failed: setup should exit 0]]>&#xA;<![CDATA[  left: 2]]>&#xA;<![CDATA[ right: 0]]>&#xA;<![CDATA[]]></system-out></testcase>)"
          R"(<testcase classname="integration" name="prints_both_streams" time="0"/>)"
          R"(<system-out/><system-err/></testsuite></testsuites>)"
          "\n"));
}

// Listings and empty selections end with status 0. Each row is compared in full, so the count
// line, its singular and plural forms and its absence under -q are fixed too.
TEST(SelftestRun, Listings) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  // After "--" an argument is a filter even when it looks like an option, so the row with "--",
  // "--list" runs a suite of no cases instead of listing. The junit format has no listing of its
  // own and gives the plain one. In the json row end_col is start_col plus the length of the name:
  // 6 + 12 = 18 for ignored_case, which shares the line of passes.
  const Row rows[] = {
      {{"--list", "bench", "passes"},
       "bench_sum: benchmark\nexpect_fail_but_passes: test\npasses: test\n\n2 tests, 1 "
       "benchmark\n"},
      {{"--list", "-q", "passes"}, "expect_fail_but_passes: test\npasses: test\n"},
      {{"--list", "nothing_matches"}, "0 tests, 0 benchmarks\n"},
      {{"--list", "--exact", "passes"}, "passes: test\n\n1 test, 0 benchmarks\n"},
      {{"--", "--list"},
       "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 "
       "measured; 16 filtered out; finished in T\n\n"},
      {with(kUnstable, {"--format", "junit", "--list", "--exact", "passes"}),
       "passes: test\n\n1 test, 0 benchmarks\n"},
      {with(kUnstable, {"--format", "json", "--list", "--exact", "ignored_case"}),
       R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "ignored_case", "ignore": true, "ignore_message": "needs a network", "source_path": "selftest_cases.cpp", "start_line": @line(passes), "start_col": 6, "end_line": @line(passes), "end_col": 18 }
{ "type": "suite", "event": "completed", "tests": 1, "benchmarks": 0, "total": 1, "ignored": 1 }
)"},
  };
  for (const Row& row : rows) {
    // kUnlock is set for all rows, also those without -Z, because the table holds both kinds.
    Ran r = run_suite(row.args, {kUnlock});
    EXPECT_EQ(r.code, 0) << row.out;
    EXPECT_EQ(normalize(r.out), at_source(row.out));
  }
}

// The rows run without kUnlock, which the json row depends on: it expects the refusal that names
// the missing variable. In the row with --frobnicate the unknown option wins over the --help after
// it.
TEST(SelftestRun, CommandLineErrors) {
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"--test-threads", "0"}, "argument for --test-threads must not be 0"},
      {{"--color", "blue"}, "argument for --color must be auto, always, or never (was blue)"},
      {{"--frobnicate", "--help"}, "Unrecognized option: 'frobnicate'"},
      {{"--format", "json"},
       "The \"json\" format is only accepted with -Z unstable-options on an experimental build "
       "(set HARNESS_UNSTABLE in the environment to allow -Z)"},
  };
  for (const auto& [args, message] : rows) {
    Ran r = run_suite(args);
    EXPECT_EQ(r.code, 101) << message;
    // An error in the arguments is found before the report begins, so standard output stays empty
    // and the message is the whole of standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + message + "\n");
  }
}

// A table with an entry that has no function, or two entries of one name, is
// refused before anything is listed or run.
TEST(SelftestRun, ABrokenCaseTableIsRefused) {
  // The first value is the one given to SELFTEST_TABLE. The suite compares it with "twice" and
  // adds the case without a function for other values.
  const std::pair<const char*, const char*> rows[] = {
      {"twice", "error: two cases are named passes\n"},
      {"no_function", "error: the case no_function has no function to run\n"}};
  for (const auto& [table, error] : rows) {
    // An empty argument list asks for a whole run, the other for a listing, so the two tables make
    // four runs.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
      Ran r = run_suite(args, {{"SELFTEST_TABLE", table}});
      EXPECT_EQ(r.code, 101) << table;
      EXPECT_EQ(r.out, "") << table;
      EXPECT_EQ(r.err, error);
    }
  }
}

// Without kUnlock "--format json" alone is refused with status 101, as CommandLineErrors expects;
// here -h is honoured before that check is made.
TEST(SelftestRun, HelpGoesToStandardOutputWithStatusZero) {
  Ran r = run_suite({"--format", "json", "-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Compares the beginning alone, so the text of the single options may change without touching
  // this test. The usage line repeats the path that the suite was started with.
  EXPECT_EQ(r.out.rfind(std::string("Usage: ") + HARNESS_SELFTEST_BIN +
                            " [OPTIONS] [FILTERS...]\n\nOptions:\n",
                        0),
            0u);
}

// Bad values in the environment are reported like a failed check, with a thread header, and not as
// an "error:" line like bad arguments.
TEST(SelftestRun, HarnessFailuresNameTheMainThread) {
  Ran threads = run_suite({"passes"}, {{"HARNESS_TEST_THREADS", "abc"}});
  EXPECT_EQ(threads.code, 101);
  EXPECT_EQ(threads.out, "");
  // regex_match has to cover the whole text, so nothing may stand before or after the message. The
  // position lies in the harness's own source and is matched by its shape: a path, a line and a
  // column.
  EXPECT_TRUE(std::regex_match(
      normalize(threads.err),
      std::regex("\nthread 'main' \\(TID\\) failed at [^\n]+:\\d+:\\d+:\nHARNESS_TEST_THREADS is "
                 "`abc`, should be a positive integer.\nnote: run with `HARNESS_BACKTRACE=1` "
                 "environment variable to display a backtrace\n")))
      << threads.err;

  // The value "100" is refused because it holds one number where two are wanted. It is read and
  // checked although the cases in the suite's table are all of the kind Integration.
  Ran time =
      run_suite(with(kUnstable, {"--report-time"}), {kUnlock, {"HARNESS_TIME_DOCTEST", "100"}});
  EXPECT_EQ(time.code, 101);
  EXPECT_NE(time.err.find("\nDuration variable HARNESS_TIME_DOCTEST expected to have 2 numbers "
                          "separated by comma, but got 100\n"),
            std::string::npos);
}

TEST(SelftestRun, LogFile) {
  TempDir dir;
  std::string log = (dir.path() / "run.log").string();
  // With --exact the filters "check_eq" and "ignored", which are parts of names, select nothing;
  // the three full names after "passes" and including it do, hence "running 3 tests".
  Ran r = run_suite({"--logfile", log, "--test-threads", "1", "check_eq", "ignored", "--exact",
                     "passes", "check_eq_plain", "ignored_case"});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(normalize(r.out).rfind("warning: `--logfile` is deprecated\nrunning 3 tests\n", 0), 0u)
      << r.out;
  platform::Result<std::string> logged = platform::read_file(log);
  ASSERT_TRUE(logged) << logged.error().display();
  // A log line has the result before the name, and the message of an ignored case between the two.
  // The lines follow the table, not the order of the filters.
  EXPECT_EQ(logged.value(),
            "failed check_eq_plain\nignored: needs a network ignored_case\nok passes\n");

  // Uses the same log file again. The expected content below is the one new line, so a run
  // replaces an earlier log and doesn't append to it.
  Ran listed = run_suite({"--logfile", log, "--list", "-q", "--exact", "passes"});
  EXPECT_EQ(listed.out, "warning: `--logfile` is deprecated\npasses: test\n");
  logged = platform::read_file(log);
  ASSERT_TRUE(logged) << logged.error().display();
  EXPECT_EQ(logged.value(), "test passes\n");

  // The directory "missing" doesn't exist, so the log file can't be created and the run fails
  // before it starts.
  Ran bad = run_suite({"--logfile", (dir.path() / "missing" / "x.log").string(), "passes"});
  EXPECT_EQ(bad.code, 101);
  // The comparison stops before the number, since the code and the text of a system error differ
  // between platforms.
  EXPECT_EQ(bad.err.rfind("error: io error when listing tests: Os { code: ", 0), 0u) << bad.err;
  // The first line break must be the last character, so the error is a single line. For an empty
  // text both sides would be equal as well, npos being what 0 - 1 wraps to; the check above rules
  // that out.
  EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1);
}

// The reader of the report goes away before the run ends (`| head`): the
// harness reports the failed write and exits 101 instead of dying of SIGPIPE.
TEST(SelftestRun, ReportIntoAClosedPipeIsAnIoError) {
  platform::Command cmd = suite_command({"--test-threads", "1", "--exact", "sleeps", "passes"});
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  auto child = platform::Child::spawn(cmd);
  ASSERT_TRUE(child) << child.error().display();
  // Taking the reader out and destroying it closes the read end of the pipe. Reports written from
  // then on fail.
  child.value().take_stdout().reset();  // the summary comes after a 60 ms case
  auto result = child.value().wait_with_output();
  ASSERT_TRUE(result) << result.error().display();
  // A run ended by a signal has no such exit code, so this also shows that the failed write came
  // back to the harness as an error.
  EXPECT_EQ(result.value().status.code(), 101);
  EXPECT_EQ(result.value().err.rfind("error: io error when listing tests: Os { code: ", 0), 0u)
      << result.value().err;
}

// One thread runs the cases in table order: passes, prints_and_fails, prints_both_streams. The
// failure of the second is the stop, so the third must not start.
TEST(SelftestRun, FailFastStopsAfterTheSecondCase) {
  Ran r = run_suite(with(kUnstable, {"--fail-fast", "--test-threads", "1", "--exact", "passes",
                                     "prints_and_fails", "prints_both_streams"}),
                    {kUnlock});
  EXPECT_EQ(r.code, 101);
  std::string out = normalize(r.out);
  EXPECT_EQ(out.rfind("\nrunning 3 tests\ntest passes ... ok\ntest prints_and_fails ... FAILED\n\n"
                      "failures:\n",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find("prints_both_streams"), std::string::npos);
  // The case that wasn't started appears in none of the counts: 1 passed, 1 failed and 13 filtered
  // out make 15 of the 16 cases.
  EXPECT_NE(out.find("test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 13 "
                     "filtered out; finished in T\n\n"),
            std::string::npos);
}

// Fail fast stops at a failure of any kind, a time-limit failure included,
// and waits for no case still running: here one that would run for a minute.
TEST(SelftestRun, FailFastStopsAtOnce) {
  // The default sleep of 60 ms exceeds the limit set by "10,20", so the case fails by its time
  // although nothing in it failed. terminates comes later in the table and, being ignored, would
  // at least be reported; its name must be absent.
  Ran timed = run_suite(with(kUnstable, {"--ensure-time", "--fail-fast", "--test-threads", "1",
                                         "--exact", "sleeps", "terminates"}),
                        {kUnlock, {"HARNESS_TIME_INTEGRATION", "10,20"}});
  EXPECT_EQ(timed.code, 101);
  EXPECT_EQ(normalize(timed.out).rfind("\nrunning 2 tests\n"
                                       "test sleeps ... FAILED (time limit exceeded) <T>\n\n",
                                       0),
            0u)
      << timed.out;
  EXPECT_EQ(timed.out.find("terminates"), std::string::npos) << timed.out;

  // Two threads are needed for the sleeping case to be running when the other one fails. Its 60 s
  // are far above the 5 s allowed below, so a harness that waits for it is noticed, and
  // ends_within then kills the run.
  auto child = spawn_suite(with(kUnstable, {"--fail-fast", "--test-threads", "2", "--exact",
                                            "prints_and_fails", "sleeps"}),
                           {kUnlock, {"SELFTEST_SLEEP_MS", "60000"}}, platform::Stdio::Null);
  ASSERT_TRUE(child) << child.error().display();
  std::optional<platform::ExitStatus> ended =
      ends_within(child.value(), std::chrono::seconds(5), "fail fast waited for the running case");
  // No status means that ends_within has already recorded the failure, so there is nothing left to
  // check.
  if (ended) {
    EXPECT_EQ(ended->code(), 101);
  }
}

// Every event is written when it happens, so a run that stops early has
// written everything it reported before the stop: fail fast with a case
// still running, an interrupt while a case runs (the report is then cut
// after that case's start; the process ends by the signal), and signals
// that end the process with no chance to write anything (SIGKILL, SIGHUP).
TEST(SelftestRun, ARunCutShortWritesEverythingReportedBeforeTheStop) {
  constexpr int kSighup = 1;  // POSIX numbers: the names are not in <csignal> everywhere
  constexpr int kSigkill = 9;
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int raise;  // the signal the running case raises, or 0
    std::string report;
  };
  // With two threads the expected report holds the result line of a case but no start text, so the
  // sleeping case leaves no trace in it. The text ends within the failures section, because this
  // row is compared as a prefix.
  const std::string failed_then_summary =
      "test prints_and_fails ... FAILED\n\nfailures:\n\n---- prints_and_fails stdout ----\n"
      "some output\n";
  const std::vector<std::string> three = {"--test-threads",   "1",     "--exact", "passes",
                                          "prints_and_fails", "sleeps"};
  // With one thread "test sleeps ... " is written before the case runs and the result is added
  // after it. The signal comes in between, so the report ends there, without a line break.
  const std::string three_cut =
      "\nrunning 3 tests\ntest passes ... ok\ntest prints_and_fails ... FAILED\ntest sleeps ... ";
  // An empty report marks the row whose results come in no fixed order; the loop below then looks
  // for single lines and delays the signal. The row with raise 0 ends by fail fast, not by a
  // signal.
  const Row rows[] = {
      {"fail fast, a case still running",
       with(kUnstable,
            {"--fail-fast", "--test-threads", "2", "--exact", "prints_and_fails", "sleeps"}),
       0, "\nrunning 2 tests\n" + failed_then_summary},
      {"SIGINT", three, SIGINT, three_cut},
      {"SIGTERM", three, SIGTERM, three_cut},
      {"SIGHUP", three, kSighup, three_cut},
      {"SIGKILL", three, kSigkill, three_cut},
      {"SIGKILL, several threads",
       {"--test-threads", "2", "--exact", "passes", "prints_and_fails", "sleeps"},
       kSigkill,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.raise != 0 && !HARNESS_POSIX_SIGNALS) {
      continue;  // an interrupt is a console event there, not a signal
    }
    std::vector<std::pair<std::string, std::string>> env = {kUnlock};
    if (row.raise != 0) {
      env.emplace_back("SELFTEST_RAISE", std::to_string(row.raise));
    }
    if (row.report.empty()) {
      // Several threads: the other two results come before the signal.
      env.emplace_back("SELFTEST_RAISE_AFTER_MS", "300");
    }
    auto result = platform::run_captured(suite_command(row.args, env), std::nullopt);
    ASSERT_TRUE(result.ok()) << result.error().display();
    const std::string out = normalize(result.value().out);
    if (row.raise != 0) {
      // The process has to be ended by the signal itself. A harness that caught it and then exited
      // with a code of its own would show another status here.
      EXPECT_EQ(result.value().status.debug(), platform::ExitStatus::signaled(row.raise).debug());
      if (row.report.empty()) {
        EXPECT_NE(out.find("test passes ... ok\n"), std::string::npos) << out;
        EXPECT_NE(out.find("test prints_and_fails ... FAILED\n"), std::string::npos) << out;
      } else {
        EXPECT_EQ(out, row.report);
      }
      continue;
    }
    // What remains is the row with fail fast. The case still running is missing from its summary:
    // 0 passed, 1 failed and 14 filtered out make 15 of 16.
    EXPECT_EQ(result.value().status.code(), 101);
    EXPECT_EQ(out.rfind(row.report, 0), 0u) << out;
    EXPECT_NE(out.find("\nfailures:\n    prints_and_fails\n\ntest result: FAILED. 0 passed; 1 "
                       "failed; 0 ignored; 0 measured; 14 filtered out; finished in T\n\n"),
              std::string::npos)
        << out;
  }
}

// Interrupted, the run reports nothing more, also when colors are written
// at once: the case whose child the clean-up ends is not reported as failed.
// (The clean-up races with that case's report; five runs catch a report
// written after the interrupt nearly always.)
TEST(SelftestRun, CasesEndedByTheCleanUpOfAnInterruptAreNotReported) {
  if (!HARNESS_POSIX_SIGNALS || !HARNESS_TERMINFO_COLOURS) {
    GTEST_SKIP() << "an interrupt is a console event there, not a signal";
  }
  for (int run = 0; run < 5; ++run) {
    // SELFTEST_CHILD makes passes wait for a child of 20 s, and the other case raises SIGINT after
    // 200 ms, which leaves time for that child to start. When the clean-up ends the child, the
    // assertion in passes fails, and that failure is what must not reach the report.
    auto result = platform::run_captured(
        suite_command({"--color", "always", "--test-threads", "2", "--exact", "passes", "sleeps"},
                      {{"TERM", "xterm-256color"},
                       {"SELFTEST_CHILD", "1"},
                       {"SELFTEST_RAISE", std::to_string(SIGINT)},
                       {"SELFTEST_RAISE_AFTER_MS", "200"}}),
        std::nullopt);
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result.value().status.debug(), platform::ExitStatus::signaled(SIGINT).debug());
    // The whole output is the header: neither case had ended before the interrupt, and with two
    // threads no start text is written. One more byte, a colour code included, fails the test.
    EXPECT_EQ(result.value().out, "\nrunning 2 tests\n") << "run " << run;
  }
}

// A program reading the report sees each event when it happens, however
// close together they come: with one thread the start of a case that runs
// for 20 s, with two the result of a case that ends beside it.
TEST(SelftestRun, AReaderSeesTheReportWhileACaseRuns) {
  // The expected text depends on the number of threads, since the start of a case is shown with
  // one thread and not with two.
  struct Row {
    const char* threads;
    std::string seen;
  };
  const Row rows[] = {{"1", "\nrunning 2 tests\ntest passes ... ok\ntest sleeps ... "},
                      {"2", "\nrunning 2 tests\ntest passes ... ok\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.threads);
    // The 20 s sleep separates text written at once from text held back until the case or the run
    // ends.
    auto child = spawn_suite({"--test-threads", row.threads, "--exact", "passes", "sleeps"},
                             {{"SELFTEST_SLEEP_MS", "20000"}}, platform::Stdio::Pipe);
    ASSERT_TRUE(child) << child.error().display();
    std::optional<platform::PipeReader> out = child.value().take_stdout();
    ASSERT_TRUE(out);
    std::string seen;
    char buf[256];
    // Reads until as many bytes have come as are expected, because a read may return a part of
    // them. A read may also bring more than that, which then fails the comparison. Waiting for the
    // end of the stream instead would last as long as the sleeping case.
    while (seen.size() < row.seen.size()) {
      auto n = out->read(buf);
      ASSERT_TRUE(n) << n.error().display();
      // Zero bytes mean the end of the stream. Without the break a run that ended early would keep
      // this loop going for good.
      if (n.value() == 0) {
        break;
      }
      seen.append(buf, n.value());
    }
    EXPECT_EQ(seen, row.seen);
    // The sleeping case has most of its 20 s left, so the run is ended here instead of waited for.
    EXPECT_TRUE(child.value().kill());
    EXPECT_TRUE(child.value().wait());
  }
}

// A case that fails with 2 MB of output, read by nobody: its result line
// blocks in the write for good. An interrupt still ends the run, by its
// signal, without waiting for that write.
TEST(SelftestRun, AnInterruptEndsARunWhoseReaderStoppedReading) {
  if (!HARNESS_POSIX_SIGNALS) {
    GTEST_SKIP() << "an interrupt is a console event there, not a signal";
  }
  // The json format puts the output of a failed case into its result event, so the 2,000,000 extra
  // bytes go through the pipe in that line. The second thread is what lets the sleeping case raise
  // the signal while the first is stuck.
  auto child = spawn_suite(with(kUnstable, {"--format", "json", "--test-threads", "2", "--exact",
                                            "prints_and_fails", "sleeps"}),
                           {kUnlock,
                            {"SELFTEST_OUTPUT_BYTES", "2000000"},
                            {"SELFTEST_RAISE", std::to_string(SIGINT)},
                            {"SELFTEST_RAISE_AFTER_MS", "500"}},
                           platform::Stdio::Pipe);
  ASSERT_TRUE(child) << child.error().display();
  // The reader has to stay alive to the end of the test. If it were dropped, the pipe would close
  // and the write would fail with an error instead of blocking, and the test would no longer show
  // what it is for.
  std::optional<platform::PipeReader> out = child.value().take_stdout();  // never read
  // The interrupt comes 500 ms after the start; the run ends within 2 s of
  // it (README).
  std::optional<platform::ExitStatus> ended = ends_within(
      child.value(), std::chrono::milliseconds(2500), "the run outlived its interrupt by 2 s");
  if (ended) {
    EXPECT_EQ(ended->debug(), platform::ExitStatus::signaled(SIGINT).debug());
  }
}

// `--format json | head -n 1`: the reader goes away after the first line;
// the run ends with the io error as soon as the cases running have ended,
// not after the grace period a stuck case would get.
TEST(SelftestRun, AReaderThatLeavesEarlyEndsTheRunAtOnce) {
  auto child = spawn_suite(with(kUnstable, {"--format", "json", "--test-threads", "2", "--exact",
                                            "passes", "prints_and_fails", "prints_both_streams",
                                            "require_message", "require_plain", "sleeps"}),
                           {kUnlock}, platform::Stdio::Pipe);
  ASSERT_TRUE(child) << child.error().display();
  std::optional<platform::PipeReader> out = child.value().take_stdout();
  ASSERT_TRUE(out);
  std::string seen;
  char byte = 0;
  // One byte at a time, so that exactly the first line is taken and the rest is left in the pipe,
  // as with a reader that stops after one line.
  while (seen.find('\n') == std::string::npos) {
    auto n = out->read(std::span<char>(&byte, 1));
    ASSERT_TRUE(n) << n.error().display();
    if (n.value() == 0) {
      break;
    }
    seen += byte;
  }
  // Closes the read end while cases are still to be reported; the later events can't be written.
  out.reset();
  // The longest case sleeps 60 ms, so 3 s are ample for a run that stops at the failed write.
  std::optional<platform::ExitStatus> ended = ends_within(
      child.value(), std::chrono::seconds(3), "the run went on for 3 s after its reader left");
  if (ended) {
    EXPECT_EQ(ended->code(), 101);
  }
}

// passes runs first because the table decides the order, not the filters. The heading appears
// twice: the first section would show the output of the slow cases and is empty here, as sleeps
// prints nothing, and the second lists their names.
TEST(SelftestRun, EnsureTimeFailsTheSlowCase) {
  Ran r = run_suite(
      with(kUnstable, {"--ensure-time", "--test-threads", "1", "--exact", "sleeps", "passes"}),
      {kUnlock, {"HARNESS_TIME_INTEGRATION", "10,20"}});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(normalize(r.out),
            "\nrunning 2 tests\n"
            "test passes ... ok <T>\n"
            "test sleeps ... FAILED (time limit exceeded) <T>\n"
            "\nfailures (time limit exceeded):\n"
            "\nfailures (time limit exceeded):\n    sleeps\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 14 filtered out; "
            "finished in T\n\n");
}

TEST(SelftestRun, ColorsComeFromTheTerminalDescription) {
  const std::vector<std::string> args = {"--color", "always", "--test-threads", "1",
                                         "--exact", "passes", "ignored_case"};
  if (!HARNESS_TERMINFO_COLOURS) {
    // Colors switch the console's text attributes here: even when forced,
    // not one escape code reaches the stream, whatever TERM says.
    Ran forced = run_suite(args, {{"TERM", "xterm-256color"}});
    EXPECT_EQ(forced.out.find('\x1b'), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find("test passes ... ok\n"), std::string::npos) << forced.out;
    return;
  }
  // The exact bytes come from the description of xterm-256color: 32 is green, 33 is yellow, and
  // "\x1b(B\x1b[m" is how that description resets the attributes. Changing TERM changes the
  // expected text.
  Ran xterm = run_suite(args, {{"TERM", "xterm-256color"}});
  EXPECT_EQ(normalize(xterm.out),
            "\nrunning 2 tests\n"
            "test ignored_case ... \x1b[33mignored, needs a network\x1b(B\x1b[m\n"
            "test passes ... \x1b[32mok\x1b(B\x1b[m\n"
            "\ntest result: \x1b[32mok\x1b(B\x1b[m. 1 passed; 0 failed; 1 ignored; 0 measured; 14 "
            "filtered out; finished in T\n\n");
  // No description, or one without colors: never an escape code.
  for (const char* term : {"", "dumb", "no-such-terminal"}) {
    // The arguments still say "--color always", so forcing colour doesn't make up for a
    // description that has none.
    Ran plain = run_suite(args, {{"TERM", term}});
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << term;
    EXPECT_NE(plain.out.find("test passes ... ok\n"), std::string::npos) << term;
  }
  // auto: not a terminal here, so no color.
  Ran automatic =
      run_suite({"--test-threads", "1", "--exact", "passes"}, {{"TERM", "xterm-256color"}});
  EXPECT_EQ(automatic.out.find('\x1b'), std::string::npos);
}

// --color auto on a terminal (the suite run under script(1), whose output is
// a pseudo-terminal): colour, unless NO_COLOR is set to a non-empty value;
// --color always colours all the same.
TEST(SelftestRun, NoColorTurnsAutomaticColourOff) {
  if (!HARNESS_TERMINFO_COLOURS) {
    GTEST_SKIP() << "no terminal description here";
  }
  // Runs the passing case under script and tells whether its "ok" came out in green. The second
  // parameter keeps an absent value apart from an empty one; both have to leave colour on.
  auto on_terminal = [](const char* color, std::optional<std::string> no_color) {
    // Only the environment of this command is kept; the program and its arguments are replaced
    // below, so that script starts the suite.
    platform::Command cmd = suite_command({}, {{"TERM", "xterm-256color"}});
    cmd.env.push_back({"NO_COLOR", std::move(no_color)});
    cmd.program = "/usr/bin/script";
    // script hands the text after -c to a shell, hence the single quotes around the path, which
    // keep spaces in it together. -q leaves out script's own messages, and /dev/null takes the
    // transcript that isn't needed.
    cmd.args = {"-qec",
                std::string("'") + HARNESS_SELFTEST_BIN + "' --color " + color +
                    " --test-threads 1 --exact passes",
                "/dev/null"};
    auto result = platform::run_captured(cmd, std::nullopt);
    // A fatal assertion can't be used in a lambda that returns a value. If the run fails, the
    // lambda returns false, which the one EXPECT_FALSE below would accept, so the failure is
    // recorded here.
    EXPECT_TRUE(result.ok());
    return result.ok() && result.value().out.find("\x1b[32mok") != std::string::npos;
  };
  EXPECT_TRUE(on_terminal("auto", std::nullopt));
  EXPECT_TRUE(on_terminal("auto", ""));
  EXPECT_FALSE(on_terminal("auto", "1"));
  EXPECT_TRUE(on_terminal("always", "1"));
}

// The seed decides the order on one thread, where the order of the reports is the order of the
// runs.
TEST(SelftestRun, ShuffleSeedFixesTheOrder) {
  const std::vector<std::string> selection = {
      "--test-threads", "1",      "--exact", "check_condition", "check_eq_plain",
      "check_message",  "passes", "sleeps"};
  Ran r = run_suite(with(with(kUnstable, {"--shuffle-seed", "42"}), selection), {kUnlock});
  EXPECT_EQ(r.out.rfind("\nrunning 5 tests (shuffle seed: 42)\n", 0), 0u);
  // The order an independent implementation derives for these names and seed.
  EXPECT_EQ(reported_names(r.out),
            (std::vector<std::string>{"sleeps", "check_message", "check_condition",
                                      "check_eq_plain", "passes"}));
  // A seed chosen by the harness is shown and reproduces the order.
  Ran shuffled = run_suite(with(with(kUnstable, {"--shuffle"}), selection), {kUnlock});
  std::smatch m;
  // Must be fatal, as the seed is taken from the match below. The match points into shuffled.out,
  // so that string has to live as long as `m` is used.
  ASSERT_TRUE(std::regex_search(shuffled.out, m, std::regex(R"(\(shuffle seed: (\d+)\))")));
  // The seed alone, given through the environment, turns shuffling on; --shuffle isn't repeated.
  // The run also uses the joined spelling of -Z, placed after the filters.
  Ran again = run_suite(with(selection, {"-Zunstable-options"}),
                        {kUnlock, {"HARNESS_SHUFFLE_SEED", m[1].str()}});
  EXPECT_EQ(reported_names(again.out), reported_names(shuffled.out));
}

// Without capture the output of the case stands between its start text and its "ok". The line from
// the child thread comes second because the case joins that thread after its own output. Standard
// error stays a stream of its own.
TEST(SelftestRun, NoCaptureWritesRightAfterTheStartText) {
  Ran r = run_suite({"--no-capture", "--test-threads", "1", "--exact", "prints_both_streams"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("test prints_both_streams ... to stdout\nfrom a child thread\nok\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "to stderr\n");
}

// With --bench an ordinary case is reported as ignored and the benchmark is measured, where a
// plain run counts it as passed. The benchmark comes after the ordinary case although it is first
// in the table.
TEST(SelftestRun, BenchRunsBenchmarksAndIgnoresTests) {
  Ran r = run_suite({"--bench", "--test-threads", "1", "--exact", "passes", "bench_sum"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(normalize(r.out),
            "\nrunning 2 tests\n"
            "test passes ... ignored\n"
            "test bench_sum ... bench: N ns/iter (+/- N)\n"
            "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 1 measured; 14 filtered out; "
            "finished in T\n\n");
}

// The case is marked ignored in the table, so it takes --ignored to run it. std::terminate ends
// the process before the harness can report a result, and the captured text has to be written out
// on the way. How such a process ends differs between platforms, so any status but 0 is accepted.
TEST(SelftestRun, FatalFailureShowsTheCapturedOutputFirst) {
  Ran r = run_suite({"--ignored", "--test-threads", "1", "terminates"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.out.find("test terminates ... last words\n"), std::string::npos) << r.out;
}

// Two failing cases show that the backtrace follows each failure, unlike the hint, which is given
// once per run. Only the heading is compared, since the frames depend on the build.
TEST(SelftestRun, BacktraceReplacesTheHint) {
  Ran r = run_suite({"--test-threads", "1", "--exact", "check_condition", "check_eq_plain"},
                    {{"HARNESS_BACKTRACE", "1"}});
  std::string out = normalize(r.out);
  EXPECT_EQ(out.find("note: run with"), std::string::npos);
  EXPECT_NE(out.find("assertion failed: answer == 42\nstack backtrace:\n"), std::string::npos);
  EXPECT_NE(out.find(" right: 0\nstack backtrace:\n"), std::string::npos);
}

}  // namespace
