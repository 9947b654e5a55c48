/*
 * Holds the one table that drives both parsing and the help screen, and looks options up in it by
 * name or letter. A lookup scans the rows and turns the index of the match into an opt::Id, so the
 * rows must stand in exactly the order of that enum. The rows hold views of their texts, not
 * copies, which is why the two descriptions put together at run time live in constants at
 * namespace scope.
 */
#include "option_table.hpp"

#include <string>

namespace harness {

namespace {

// Shared by the two time descriptions below. It ends in a newline, so the "\n" that follows it in
// both makes a blank line.
constexpr std::string_view kTimeVariablesLines =
    "`HARNESS_TIME_UNIT`, `HARNESS_TIME_INTEGRATION` and\n"
    "`HARNESS_TIME_DOCTEST` environment variables.\n";

// Joined with +, which needs std::string operands, so this is built during static initialization.
// The table takes a view of it on the first call of option_table(), which therefore has to come
// after that.
const std::string kReportTimeDescription = std::string(
                                               "Show execution time of each test.\n"
                                               "\n"
                                               "Threshold values for colorized output can be "
                                               "configured via\n") +
                                           std::string(kTimeVariablesLines) +
                                           "\n"
                                           "Expected format of environment variable is "
                                           "`VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
                                           "Durations must be specified in milliseconds, e.g. "
                                           "`500,2000` means that the warn time\n"
                                           "is 0.5 seconds, and the critical time is 2 seconds.\n"
                                           "\n"
                                           "Not available for --format=terse";

// Must live as long as the table, for the same reason as the description above.
const std::string kEnsureTimeDescription =
    std::string(
        "Treat excess of the test execution time limit as error.\n"
        "\n"
        "Threshold values for this option can be configured via\n") +
    std::string(kTimeVariablesLines) +
    "\n"
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "\n"
    "`CRITICAL_TIME` here means the limit that should not be exceeded by test.";

}  // namespace

const std::array<OptionDef, opt::kCount>& option_table() {
  // Built once, on the first call. Row k belongs to the opt::Id with value k: "help" is at index
  // 8, which is opt::kHelp. A new option needs its row and its enumerator at the same place, or
  // every later id would point to the wrong row. A row left out would still compile, as the array
  // fills up with empty rows at the end.
  static const std::array<OptionDef, opt::kCount> table = {{
      {0, "include-ignored", "", "Run ignored and not ignored tests"},
      {0, "ignored", "", "Run only ignored tests"},
      {0, "force-run-in-process", "",
       "Forces tests to run in-process when the build aborts on failure"},
      {0, "exclude-expected-failures", "", "Excludes tests declared to expect a failure"},
      {0, "test", "", "Run tests and not benchmarks"},
      {0, "bench", "", "Run benchmarks instead of tests"},
      {0, "list", "", "List all tests and benchmarks"},
      {0, "fail-fast", "", "Don't start new tests after the first failure"},
      {'h', "help", "", "Display this message"},
      {0, "logfile", "PATH", "Write logs to the specified file (deprecated)"},
      {0, "no-capture", "", "don't capture stdout/stderr of each task, allow printing directly"},
      {0, "nocapture", "", "", false},
      {0, "test-threads", "n_threads", "Number of threads used for running tests in parallel"},
      {0, "skip", "FILTER",
       "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
      {'q', "quiet", "",
       "Display one character per test instead of one line. Alias to --format=terse"},
      {0, "exact", "", "Exactly match filters rather than by substring"},
      {0, "color", "auto|always|never",
       "Configure coloring of output:\n"
       "            auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
       "            always = always colorize output;\n"
       "            never  = never colorize output;"},
      {0, "format", "pretty|terse|json|junit",
       "Configure formatting of output:\n"
       "            pretty = Print verbose output;\n"
       "            terse  = Display one character per test;\n"
       "            json   = Output a json document;\n"
       "            junit  = Output a JUnit document"},
      {0, "show-output", "", "Show captured stdout of successful tests"},
      {'Z', "", "unstable-options",
       "Enable experimental flags:\n"
       "            unstable-options = Allow use of experimental features"},
      {0, "report-time", "", kReportTimeDescription},
      {0, "ensure-time", "", kEnsureTimeDescription},
      {0, "shuffle", "", "Run tests in random order"},
      {0, "shuffle-seed", "SEED",
       "Run tests in random order; seed the random number generator with SEED"},
  }};
  return table;
}

std::optional<opt::Id> find_long_option(std::string_view name) {
  const auto& table = option_table();
  for (int k = 0; k < opt::kCount; ++k) {
    // The -Z row has an empty long name. Without the first test, an argument such as "--=x", whose
    // name part is empty, would be taken for it.
    if (!table[k].long_name.empty() && table[k].long_name == name) {
      return static_cast<opt::Id>(k);
    }
  }
  return std::nullopt;
}

// Letters are compared exactly, so 'Z' is found and 'z' is not.
std::optional<opt::Id> find_short_option(char letter) {
  const auto& table = option_table();
  for (int k = 0; k < opt::kCount; ++k) {
    // Rows without a letter hold 0, so a NUL character in an argument would otherwise match the
    // first of them.
    if (table[k].short_name != 0 && table[k].short_name == letter) {
      return static_cast<opt::Id>(k);
    }
  }
  return std::nullopt;
}

}  // namespace harness
