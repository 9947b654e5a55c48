// Command-line parsing: syntax, the error table in its order, environment
// variables, and the help screen's layout.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "help_text.hpp"
#include "options.hpp"

namespace harness {
namespace {

// An environment held in a map, so that tests don't depend on the real one. The callable from
// lookup() keeps a pointer to this object: the FakeEnv must outlive it, and later changes to vars
// show in its next call. A name mapped to "" is set but empty, which differs from an absent one.
// The std::less<> comparator lets find take a string_view directly.
struct FakeEnv {
  std::map<std::string, std::string, std::less<>> vars;
  EnvLookup lookup() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) {
        return std::nullopt;
      }
      return it->second;
    };
  }
};

// Puts a program name in front, as argv[0] would be, so tests list only the real arguments. The
// default env is a temporary that lives until the caller's full expression ends, which covers the
// parse_args call.
ParseResult parse(std::vector<std::string> args, const FakeEnv& env = {}) {
  args.insert(args.begin(), "suite");
  return parse_args(args, env.lookup());
}

// One row of the error table: the arguments, the variables set for them and the whole expected
// message.
struct ErrorCase {
  std::vector<std::string> args;
  std::map<std::string, std::string, std::less<>> env;
  std::string message;
};

TEST(ParseArgs, ReportsEachErrorWithItsExactMessage) {
  // The common ending of the messages for gated flags, options and formats; each row puts the
  // refused name in front.
  const std::string gate =
      "is only accepted with -Z unstable-options on an experimental build (set HARNESS_UNSTABLE "
      "in the environment to allow -Z)";
  // Expected whenever -Z is given while HARNESS_UNSTABLE is unset, whether or not its value is
  // known: "-Z x" gives this text without the variable and "Unrecognized option to `Z`" with it.
  const std::string z_refused =
      "the option `Z` is only accepted by an experimental build (set HARNESS_UNSTABLE in the "
      "environment to allow it)";
  // Rows that hold several mistakes fix which one is reported, so reordering the parser's checks
  // breaks them even if each check still works. For example, "--exact --exact --nope" must name
  // nope, not the duplicate. The thread count 18446744073709551616 is 2^64, one more than 64 bits
  // can hold.
  const ErrorCase cases[] = {
      {{"--frobnicate"}, {}, "Unrecognized option: 'frobnicate'"},
      {{"--frobnicate=3"}, {}, "Unrecognized option: 'frobnicate'"},
      {{"-x"}, {}, "Unrecognized option: 'x'"},
      {{"-qx"}, {}, "Unrecognized option: 'x'"},
      {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
      {{"-Z"}, {}, "Argument to option 'Z' missing"},
      {{"--exact=1"}, {}, "Option 'exact' does not take an argument"},
      // Syntax errors are found in argument order, before duplicates.
      {{"--exact", "--exact", "--nope"}, {}, "Unrecognized option: 'nope'"},
      {{"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
      {{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
      {{"-Zunstable-options", "-Z", "x"}, {}, "Option 'Z' given more than once"},
      // Duplicates are found in the order of the option table.
      {{"--list", "--list", "--ignored", "--ignored"}, {}, "Option 'ignored' given more than once"},
      {{"--help", "--nope"}, {}, "Unrecognized option: 'nope'"},
      {{"-Z", "unstable-options"}, {}, z_refused},
      {{"-Z", "x"}, {}, z_refused},
      {{"-Z", "x"}, {{"HARNESS_UNSTABLE", ""}}, "Unrecognized option to `Z`"},
      {{"--ensure-time", "--fail-fast"}, {}, "The \"fail-fast\" flag " + gate},
      {{"--exclude-expected-failures", "--force-run-in-process"},
       {},
       "The \"force-run-in-process\" flag " + gate},
      {{"--shuffle"}, {}, "The \"shuffle\" flag " + gate},
      {{"--shuffle-seed", "1"}, {}, "The \"shuffle-seed\" option " + gate},
      {{"-Zunstable-options", "--shuffle-seed", "-1"},
       {{"HARNESS_UNSTABLE", "1"}},
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {{"--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads", "abc"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads="},
       {},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
       "string)"},
      {{"--test-threads", "18446744073709551616"},
       {},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in target "
       "type)"},
      {{"--color", "blue"}, {}, "argument for --color must be auto, always, or never (was blue)"},
      {{"--format", "json"}, {}, "The \"json\" format " + gate},
      {{"-Zunstable-options", "--format", "json"}, {}, z_refused},
      {{"--format", "xml"},
       {},
       "argument for --format must be pretty, terse, json or junit (was xml)"},
      // The thread count is checked before the color, the color before the format.
      {{"--format", "xml", "--color", "blue", "--test-threads", "0"},
       {},
       "argument for --test-threads must not be 0"},
  };
  for (const ErrorCase& c : cases) {
    FakeEnv env{c.env};
    ParseResult r = parse(c.args, env);
    // The arguments are joined only to tell which row failed.
    std::string joined;
    for (const auto& a : c.args) {
      joined += a + " ";
    }
    // A wrong kind ends the test, since the message would then mean something else; a wrong
    // message lets the remaining rows run.
    ASSERT_EQ(r.kind, ParseResult::Kind::Error) << joined;
    EXPECT_EQ(r.message, c.message) << joined;
  }
}

TEST(ParseArgs, AcceptsTheSyntaxForms) {
  // The variable is set to an empty string, which is enough to unlock -Z.
  FakeEnv env{{{"HARNESS_UNSTABLE", ""}}};
  // The bundle "-qZunstable-options" is -q followed by -Z, which takes the rest as its value. "+4"
  // reads as 4, a lone "-" is a filter, and after "--" everything is a filter, even what looks
  // like an option.
  ParseResult r = parse({"native", "--skip", "a", "--skip=b", "-qZunstable-options",
                         "--test-threads", "+4", "--logfile", "--list", "-", "--", "--exact", "-q"},
                        env);
  ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.message;
  const RunOptions& o = r.options;
  // Filters keep argument order across the options between them, and the "--" itself is dropped.
  EXPECT_EQ(o.filters, (std::vector<std::string>{"native", "-", "--exact", "-q"}));
  EXPECT_EQ(o.skips, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.test_threads, 4u);
  // A long option's value is the next argument whatever it looks like.
  EXPECT_EQ(o.logfile, "--list");
  // Both words occur in the arguments, but --list was taken as the logfile's value and --exact
  // came after "--".
  EXPECT_FALSE(o.list);
  EXPECT_FALSE(o.exact);
  // Terse comes from the -q in the bundle. Were the last -q also read as an option, the parse
  // would fail as a duplicate.
  EXPECT_EQ(o.report_format, ReportFormat::Terse);
}

TEST(ParseArgs, DefaultsWithoutArguments) {
  ParseResult r = parse({});
  ASSERT_EQ(r.kind, ParseResult::Kind::Run);
  const RunOptions& o = r.options;
  EXPECT_TRUE(o.filters.empty());
  EXPECT_EQ(o.report_format, ReportFormat::Pretty);
  EXPECT_EQ(o.color, ColorMode::Auto);
  EXPECT_FALSE(o.nocapture);
  // Left unset rather than filled with a default, so that thread_count can still consult the
  // variable and the processors.
  EXPECT_FALSE(o.test_threads.has_value());
  EXPECT_TRUE(o.run_tests);
  EXPECT_FALSE(o.run_benches);
  EXPECT_FALSE(o.time.has_value());
}

TEST(ParseArgs, HelpWinsOverEverythingButSyntax) {
  // Without --help this would be the error for the gated json format.
  EXPECT_EQ(parse({"--format", "json", "--help"}).kind, ParseResult::Kind::Help);
  EXPECT_EQ(parse({"-qh"}).kind, ParseResult::Kind::Help);
  // A repeated option counts as a syntax error, so it beats even help.
  EXPECT_EQ(parse({"--help", "--help"}).kind, ParseResult::Kind::Error);
}

TEST(ParseArgs, FormatAndQuietAndBench) {
  // An explicit format overrides -q, whichever is expected from the quiet flag alone.
  EXPECT_EQ(parse({"-q", "--format", "pretty"}).options.report_format, ReportFormat::Pretty);
  FakeEnv unlocked{{{"HARNESS_UNSTABLE", "x"}}};
  // The variable alone doesn't unlock junit; the -Z option is needed as well.
  EXPECT_EQ(parse({"-Z", "unstable-options", "--format=junit"}, unlocked).options.report_format,
            ReportFormat::Junit);
  // --bench alone switches tests off; adding --test brings them back, as the last check shows.
  RunOptions bench_only = parse({"--bench"}).options;
  EXPECT_FALSE(bench_only.run_tests);
  EXPECT_TRUE(bench_only.run_benches);
  EXPECT_TRUE(parse({"--bench", "--test"}).options.run_tests);
}

TEST(ParseArgs, CaptureFollowsOptionThenVariable) {
  EXPECT_TRUE(parse({"--nocapture"}).options.nocapture);
  // The two spellings may be given together, unlike -q with --quiet, which is a duplicate.
  EXPECT_TRUE(parse({"--no-capture", "--nocapture"}).options.nocapture);
  // A variable that is set but empty turns capture off, while "0" leaves capture on.
  EXPECT_TRUE(parse({}, FakeEnv{{{"HARNESS_NOCAPTURE", ""}}}).options.nocapture);
  EXPECT_FALSE(parse({}, FakeEnv{{{"HARNESS_NOCAPTURE", "0"}}}).options.nocapture);
}

TEST(ParseArgs, ShuffleVariablesCountOnlyUnderTheSwitch) {
  // The seed is malformed on purpose: the first parse succeeds only if it never looks at it.
  FakeEnv env{{{"HARNESS_SHUFFLE", "1"}, {"HARNESS_SHUFFLE_SEED", "nope"}}};
  RunOptions plain = parse({}, env).options;
  EXPECT_FALSE(plain.shuffle);
  EXPECT_FALSE(plain.shuffle_seed.has_value());

  env.vars["HARNESS_UNSTABLE"] = "1";
  ParseResult bad = parse({"-Zunstable-options"}, env);
  // A malformed variable gives Fatal, where a malformed argument gives Error.
  ASSERT_EQ(bad.kind, ParseResult::Kind::Fatal);
  EXPECT_EQ(bad.message, "HARNESS_SHUFFLE_SEED is `nope`, should be a number.");

  env.vars["HARNESS_SHUFFLE_SEED"] = "+7";
  RunOptions o = parse({"-Zunstable-options"}, env).options;
  EXPECT_TRUE(o.shuffle);
  // The seed accepts a leading plus, as the thread count does.
  EXPECT_EQ(o.shuffle_seed, 7u);
  // The option wins without the variable being validated.
  env.vars["HARNESS_SHUFFLE_SEED"] = "nope";
  EXPECT_EQ(parse({"-Zunstable-options", "--shuffle-seed=9"}, env).options.shuffle_seed, 9u);
}

TEST(ParseArgs, ThresholdVariables) {
  // Equal warn and critical times are allowed, and each number may carry a plus sign. The unit and
  // doctest variables stay unset, so their values checked below are the defaults.
  FakeEnv env{{{"HARNESS_UNSTABLE", "1"}, {"HARNESS_TIME_INTEGRATION", "+600,600"}}};
  ParseResult r = parse({"-Zunstable-options", "--ensure-time"}, env);
  ASSERT_EQ(r.kind, ParseResult::Kind::Run);
  ASSERT_TRUE(r.options.time.has_value());
  EXPECT_TRUE(r.options.time->ensure);
  EXPECT_EQ(r.options.time->integration.warn.count(), 600);
  EXPECT_EQ(r.options.time->integration.critical.count(), 600);
  EXPECT_EQ(r.options.time->unit.critical.count(), 100);
  EXPECT_EQ(r.options.time->doc.warn.count(), 500);

  struct Bad {
    std::string var, value, message;
  };
  // The value "1, 2" is split at the comma without trimming, so the second number is " 2" and the
  // message has two spaces before the 2. In "5,4" both numbers parse, but the warn time exceeds
  // the critical one.
  const Bad bad[] = {
      {"HARNESS_TIME_UNIT", "100",
       "Duration variable HARNESS_TIME_UNIT expected to have 2 numbers separated by comma, but got "
       "100"},
      {"HARNESS_TIME_DOCTEST", "1, 2",
       "Duration value in variable HARNESS_TIME_DOCTEST is expected to be a number, but got  2"},
      {"HARNESS_TIME_UNIT", "x,1",
       "Duration value in variable HARNESS_TIME_UNIT is expected to be a number, but got x"},
      {"HARNESS_TIME_UNIT", "5,4",
       "Test execution warn time should be less or equal to the critical time"},
  };
  for (const Bad& b : bad) {
    FakeEnv e{{{"HARNESS_UNSTABLE", "1"}, {b.var, b.value}}};
    // --report-time reads the thresholds too, not just --ensure-time.
    ParseResult p = parse({"-Zunstable-options", "--report-time"}, e);
    ASSERT_EQ(p.kind, ParseResult::Kind::Fatal) << b.value;
    EXPECT_EQ(p.message, b.message);
    // Not consulted, not validated.
    EXPECT_EQ(parse({"-Zunstable-options"}, e).kind, ParseResult::Kind::Run);
  }
}

TEST(ParseU64, NumberErrors) {
  // The largest 64-bit value must parse; the last check takes the value one higher, which must
  // overflow.
  EXPECT_EQ(std::get<std::uint64_t>(parse_u64("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(std::get<std::uint64_t>(parse_u64("+0")), 0u);
  EXPECT_EQ(std::get<std::string>(parse_u64("")), "cannot parse integer from empty string");
  // One leading plus is allowed but needs a digit after it; minus signs, spaces and trailing
  // letters are refused.
  for (const char* s : {"+", "-1", " 1", "1x", "++1"}) {
    EXPECT_EQ(std::get<std::string>(parse_u64(s)), "invalid digit found in string") << s;
  }
  EXPECT_EQ(std::get<std::string>(parse_u64("18446744073709551616")),
            "number too large to fit in target type");
}

TEST(ThreadCount, OptionThenVariableThenProcessors) {
  FakeEnv env{{{"HARNESS_TEST_THREADS", "3"}}};
  EXPECT_EQ(std::get<std::size_t>(thread_count(std::nullopt, env.lookup())), 3u);
  env.vars["HARNESS_TEST_THREADS"] = "garbage";  // never read
  EXPECT_EQ(std::get<std::size_t>(thread_count(5, env.lookup())), 5u);
  // The processor count varies by machine, so only the lower bound of one thread can be checked.
  EXPECT_GE(std::get<std::size_t>(thread_count(std::nullopt, FakeEnv{}.lookup())), 1u);
  // An empty variable is an error here, not the same as an unset one, and the message quotes the
  // value unchanged.
  for (const char* bad : {"0", "abc", "", "-2"}) {
    env.vars["HARNESS_TEST_THREADS"] = bad;
    EXPECT_EQ(std::get<std::string>(thread_count(std::nullopt, env.lookup())),
              "HARNESS_TEST_THREADS is `" + std::string(bad) + "`, should be a positive integer.");
  }
}

// Splits at each newline and keeps empty lines. Text that ends in a newline gives one more empty
// string: "a\nb\n" gives "a", "b" and "".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // The bound includes text.size(), so the empty piece after a final newline is still added;
  // substr accepts that position.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

TEST(HelpText, LaysOutRowsByTheColumnRules) {
  std::string help = help_text("./suite");
  std::vector<std::string> lines = lines_of(help);
  // Stops the test here if the text is too short, before lines are read by index.
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Usage: ./suite [OPTIONS] [FILTERS...]");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Options:");
  // A long row breaks the line (keeping its trailing space); a short one is padded to 24.
  EXPECT_EQ(lines[3], "        --include-ignored ");
  // Eight spaces and the 17 characters of --include-ignored make 25, past column 24, so the
  // description moves to a line of its own, indented by 24.
  EXPECT_EQ(lines[4], "                        Run ignored and not ignored tests");
  // Eight spaces and the 9 characters of --ignored make 17, so 7 spaces fill the row up to column
  // 24.
  EXPECT_EQ(lines[5], "        --ignored       Run only ignored tests");
  // Some rows span two lines of help: one element of two literals.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const std::string expected_rows[] = {
      "    -h, --help          Display this message\n",
      "        --logfile PATH  Write logs to the specified file (deprecated)\n",
      "        --no-capture    don't capture stdout/stderr of each task, allow\n"
      "                        printing directly\n",
      "        --test-threads n_threads\n"
      "                        Number of threads used for running tests in parallel\n",
      "        --color auto|always|never\n"
      "                        Configure coloring of output:\n"
      "                        auto = colorize if stdout is a tty and tests are run\n"
      "                        on serially (default);\n"
      "                        always = always colorize output;\n"
      "                        never = never colorize output;\n",
      "    -Z unstable-options Enable experimental flags:\n"
      "                        unstable-options = Allow use of experimental features\n",
      "        --ensure-time   Treat excess of the test execution time limit as\n"
      "                        error.\n"
      "                        Threshold values for this option can be configured via\n"
      "                        `HARNESS_TIME_UNIT`, `HARNESS_TIME_INTEGRATION` and\n"
      "                        `HARNESS_TIME_DOCTEST` environment variables.\n"
      "                        Expected format of environment variable is\n"
      "                        `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
      "                        `CRITICAL_TIME` here means the limit that should not\n"
      "                        be exceeded by test.\n",
      "        --shuffle-seed SEED\n"
      "                        Run tests in random order; seed the random number\n"
      "                        generator with SEED\n\n\n"
      "The FILTER string is tested against the name of all tests, and only those\n",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
  for (const std::string& row : expected_rows) {
    // The search covers the whole text with its newlines, so a row matches only if its line breaks
    // and indents agree. The last row runs on into the FILTER paragraph and so fixes the two empty
    // lines between them.
    EXPECT_NE(help.find(row), std::string::npos) << row;
  }
  // The parser accepts --nocapture, but the help mentions only --no-capture.
  EXPECT_EQ(help.find("nocapture"), std::string::npos);
  // Two missing options would both give npos and compare equal, so this fails if neither is
  // listed.
  EXPECT_NE(help.find("--exclude-expected-failures"), help.find("--force-run-in-process"));
  EXPECT_LT(help.find("--force-run-in-process"), help.find("--exclude-expected-failures"));
  // The space after --test keeps the search from stopping at --test-threads.
  EXPECT_LT(help.find("--exclude-expected-failures"), help.find("--test "));
  EXPECT_NE(help.find("Test Attributes:"), std::string::npos);
  // Ends with the last paragraph's line and one empty line.
  ASSERT_GE(help.size(), 3u);
  // The full stop before the two newlines rules out a second empty line at the end.
  EXPECT_EQ(help.substr(help.size() - 3), ".\n\n");
  EXPECT_NE(help.substr(help.size() - 3), "\n\n\n");
  // No row is wider than 24 + 54 columns.
  for (const std::string& line : lines) {
    // Only indented lines that first occur before the "Test Attributes:" heading are measured; the
    // prose after it may be wider.
    if (line.rfind("    ", 0) == 0 && help.find("Test Attributes:") > help.find(line)) {
      EXPECT_LE(line.size(), 78u) << line;
    }
  }
}

}  // namespace
}  // namespace harness
