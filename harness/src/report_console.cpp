/*
 * Turns run events and totals into console text. The functions keep no state: they put together a
 * line or block and write it to the caller's ReportSink. Color goes through colored, which
 * summary_line also uses for its verdict. Only long_running flushes; after the others the caller
 * decides when the text has to appear.
 */
#include "report_console.hpp"

#include <algorithm>
#include <string>

#include "text/utf8.hpp"

namespace harness::console_text {

void colored(ReportSink& out, bool color, std::string_view text, TextColor c) {
  if (color) {
    out.set_color(c);
    out.write(text);
    out.reset_color();
  } else {
    out.write(text);
  }
}

void run_start(ReportSink& out, std::size_t count, std::optional<std::uint64_t> seed) {
  std::string line = "\nrunning " + std::to_string(count) + (count == 1 ? " test" : " tests");
  // This tests whether a seed is present, not its value, so a shuffle with seed 0 is still
  // announced.
  if (seed) {
    line += " (shuffle seed: " + std::to_string(*seed) + ")";
  }
  line += '\n';
  out.write(line);
}

void long_running(ReportSink& out, const TestCase& test, std::chrono::milliseconds threshold) {
  // duration_cast drops the fraction, so a threshold of 1500 ms prints as 1.
  out.write("test " + std::string(test.name) + " has been running for over " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(threshold).count()) +
            " seconds\n");
  out.flush();
}

void test_start(ReportSink& out, const TestCase& test) {
  std::string line = "test ";
  line += test.name;
  // An ignored case shows no mode. Otherwise the first match wins: should_fail hides compile_fail,
  // which hides no_run.
  if (!test.ignore) {
    if (test.should_fail != ShouldFail::No) {
      line += " - ";
      line += kShouldFailMode;
    } else if (test.compile_fail) {
      line += " - compile fail";
    } else if (test.no_run) {
      line += " - compile";
    }
  }
  // The line stays open here so that the writer can append the outcome and the line feed.
  line += " ... ";
  out.write(line);
}

void results_section(ReportSink& out, std::string_view title,
                     const std::vector<CaseEntry>& entries) {
  std::string text = "\n";
  text += title;
  text += ":\n";
  // Without captured output the "----" blocks and their blank line are left out, and the title is
  // still written twice, the second time above the names.
  bool any_output = std::any_of(entries.begin(), entries.end(),
                                [](const CaseEntry& e) { return !e.output.empty(); });
  if (any_output) {
    text += '\n';
    for (const CaseEntry& e : entries) {
      if (e.output.empty()) {
        continue;
      }
      text += "---- ";
      text += e.test->name;
      text += " stdout ----\n";
      text += text::decode_lossy(e.output);
      text += '\n';
    }
  }
  text += '\n';
  text += title;
  text += ":\n";
  // The views point into the names of the test cases, so sorting moves no text and leaves the
  // order of entries alone.
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const CaseEntry& e : entries) {
    names.push_back(e.test->name);
  }
  std::sort(names.begin(), names.end());
  for (std::string_view n : names) {
    text += "    ";
    text += n;
    text += '\n';
  }
  out.write(text);
}

void summary_line(ReportSink& out, bool color, const RunState& state) {
  out.write("\ntest result: ");
  // Only the failure count decides the verdict, so a run of zero tests is "ok".
  if (state.failed == 0) {
    colored(out, color, "ok", TextColor::Green);
  } else {
    colored(out, color, "FAILED", TextColor::Red);
  }
  std::string rest = ". " + std::to_string(state.passed) + " passed; " +
                     std::to_string(state.failed) + " failed; " + std::to_string(state.ignored) +
                     " ignored; " + std::to_string(state.measured) + " measured; " +
                     std::to_string(state.filtered_out) + " filtered out; finished in " +
                     report_text::seconds(state.suite_time, 2) + "\n\n";
  out.write(rest);
}

void listed_case(ReportSink& out, const TestCase& test, bool benchmark) {
  std::string line(test.name);
  line += benchmark ? ": benchmark\n" : ": test\n";
  out.write(line);
}

namespace {

std::string counted(std::size_t n, std::string_view word) {
  std::string s = std::to_string(n) + " " + std::string(word);
  // Zero takes the plural too: "0 tests", "1 test", "2 tests".
  if (n != 1) {
    s += 's';
  }
  return s;
}

}  // namespace

void listing_counts(ReportSink& out, std::size_t tests, std::size_t benchmarks) {
  std::string text;
  // The blank line sets the counts apart from the listed cases; an empty listing has nothing to
  // set apart.
  if (tests != 0 || benchmarks != 0) {
    text += '\n';
  }
  text += counted(tests, "test") + ", " + counted(benchmarks, "benchmark") + "\n";
  out.write(text);
}

}  // namespace harness::console_text
