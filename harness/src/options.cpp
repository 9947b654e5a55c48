#include "options.hpp"

#include <array>
#include <cstdlib>
#include <thread>

#include "failure.hpp"
#include "text/utf8.hpp"

namespace harness {

namespace {

struct OptSpec {
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view hint;  // empty: takes no value
  std::string_view description;
  bool listed = true;
};

constexpr std::string_view kTimeVariablesLines =
    "`HARNESS_TIME_UNIT`, `HARNESS_TIME_INTEGRATION` and\n"
    "`HARNESS_TIME_DOCTEST` environment variables.\n";

// The options in the order of the help screen; duplicates are reported in
// this order too.
enum Opt {
  kIncludeIgnored,
  kIgnored,
  kForceInProcess,
  kExcludeShouldFail,
  kTest,
  kBench,
  kList,
  kFailFast,
  kHelp,
  kLogfile,
  kNoCapture,
  kNoCaptureAlias,
  kTestThreads,
  kSkip,
  kQuiet,
  kExact,
  kColor,
  kFormat,
  kShowOutput,
  kUnstable,
  kReportTime,
  kEnsureTime,
  kShuffle,
  kShuffleSeed,
  kOptionCount,
};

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

const std::array<OptSpec, kOptionCount>& option_table() {
  static const std::array<OptSpec, kOptionCount> table = {{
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

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) {
    return {};
  }
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

// Refills each line of the description into rows of at most `limit` columns.
std::vector<std::string> wrap_description(std::string_view description, std::size_t limit) {
  std::vector<std::string> rows;
  std::string_view rest = trim(description);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    std::string row;
    std::size_t pos = 0;
    while (pos < line.size()) {
      std::size_t b = line.find_first_not_of(" \t\r\f\v", pos);
      if (b == std::string_view::npos) {
        break;
      }
      std::size_t e = line.find_first_of(" \t\r\f\v", b);
      if (e == std::string_view::npos) {
        e = line.size();
      }
      std::string_view word = line.substr(b, e - b);
      if (!row.empty() && columns(row) + 1 + columns(word) > limit) {
        rows.push_back(std::move(row));
        row.clear();
      }
      if (!row.empty()) {
        row += ' ';
      }
      row += word;
      pos = e;
    }
    if (!row.empty()) {
      rows.push_back(std::move(row));
    }
    if (nl == std::string_view::npos) {
      break;
    }
    rest = rest.substr(nl + 1);
  }
  return rows;
}

std::string option_row(const OptSpec& o) {
  constexpr std::size_t kDescColumn = 24;
  std::string row = "    ";
  if (o.short_name != 0) {
    row += '-';
    row += o.short_name;
    row += o.long_name.empty() ? " " : ", ";
  } else {
    row += "    ";
  }
  if (!o.long_name.empty()) {
    row += "--";
    row += o.long_name;
    row += ' ';
  }
  row += o.hint;
  const std::string indent = "\n" + std::string(kDescColumn, ' ');
  if (columns(row) < kDescColumn) {
    row.append(kDescColumn - columns(row), ' ');
  } else {
    row += indent;
  }
  std::vector<std::string> rows = wrap_description(o.description, 54);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      row += indent;
    }
    row += rows[i];
  }
  return row;
}

constexpr std::string_view kExplanation =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    {.test = fn}       - An ordinary test: fn is a function without\n"
    "                         arguments, run as one test.\n"
    "    {.bench = fn}      - A benchmark: fn takes one argument, the\n"
    "                         benchmark timer (harness::Bencher&).\n"
    "    {.should_fail = ShouldFail::Yes}\n"
    "                       - This test passes only if its body fails (a check\n"
    "                         failure or an exception). With\n"
    "                         ShouldFail::YesWithText, .expected_text must be\n"
    "                         contained in the failure message.\n"
    "    {.ignore = true}   - The test is skipped in normal runs; run it with\n"
    "                         --ignored or --include-ignored.\n";

struct Seen {
  std::array<int, kOptionCount> count{};
  std::array<std::string, kOptionCount> value{};
  std::vector<std::string> skips;
  std::vector<std::string> filters;

  bool has(Opt o) const { return count[o] > 0; }
};

std::string num_error_text(const std::variant<std::uint64_t, std::string>& r) {
  return std::get<std::string>(r);
}

std::string gated_flag(std::string_view name) {
  return "The \"" + std::string(name) +
         "\" flag is only accepted with -Z unstable-options on an experimental build";
}

// Reads one threshold variable; a malformed value is the harness's own failure.
std::optional<std::string> read_threshold(std::string_view var, const EnvLookup& env,
                                          TimeThreshold& out) {
  std::optional<std::string> value = env(var);
  if (!value) {
    return std::nullopt;
  }
  std::size_t comma = value->find(',');
  if (comma == std::string::npos) {
    return "Duration variable " + std::string(var) +
           " expected to have 2 numbers separated by comma, but got " + *value;
  }
  std::string parts[2] = {value->substr(0, comma), value->substr(comma + 1)};
  std::uint64_t ms[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    auto r = parse_u64(parts[i]);
    if (!std::holds_alternative<std::uint64_t>(r)) {
      return "Duration value in variable " + std::string(var) +
             " is expected to be a number, but got " + parts[i];
    }
    ms[i] = std::get<std::uint64_t>(r);
  }
  if (ms[0] > ms[1]) {
    return std::string("Test execution warn time should be less or equal to the critical time");
  }
  // Durations beyond what the clock holds are clamped rather than wrapped.
  constexpr std::uint64_t kMaxMs = std::uint64_t{1} << 62;
  out.warn = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms[0], kMaxMs)));
  out.critical = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms[1], kMaxMs)));
  return std::nullopt;
}

ParseResult error(std::string message) {
  ParseResult r;
  r.kind = ParseResult::Kind::Error;
  r.message = std::move(message);
  return r;
}

ParseResult fatal(std::string message) {
  ParseResult r;
  r.kind = ParseResult::Kind::Fatal;
  r.message = std::move(message);
  return r;
}

}  // namespace

const TimeThreshold& TimeOptions::for_kind(TestKind kind) const {
  switch (kind) {
    case TestKind::Integration:
      return integration;
    case TestKind::DocExample:
      return doc;
    case TestKind::Unit:
    case TestKind::Unknown:
      break;
  }
  return unit;
}

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || !text::is_valid_utf8(v)) {
      return std::nullopt;
    }
    return std::string(v);
  };
}

std::variant<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) {
    return std::string("cannot parse integer from empty string");
  }
  std::string_view digits = text;
  if (digits[0] == '+' && digits.size() > 1) {
    digits.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::string("invalid digit found in string");
    }
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) {
      return std::string("number too large to fit in target type");
    }
    v = v * 10 + d;
  }
  return v;
}

std::string help_text(std::string_view program) {
  std::string out = "Usage: ";
  out += program;
  out += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptSpec& o : option_table()) {
    if (!o.listed) {
      continue;
    }
    out += option_row(o);
    out += '\n';
  }
  out += "\n\n";
  out += kExplanation;
  out += '\n';
  return out;
}

ParseResult parse_args(std::span<const std::string> args, const EnvLookup& env) {
  const auto& table = option_table();
  Seen seen;

  // 1. Syntax, in argument order.
  auto record = [&](Opt o, std::string value) {
    ++seen.count[o];
    if (o == kSkip) {
      seen.skips.push_back(std::move(value));
    } else {
      seen.value[o] = std::move(value);
    }
  };
  bool only_filters = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_filters || a.size() < 2 || a[0] != '-') {
      seen.filters.push_back(a);
      continue;
    }
    if (a == "--") {
      only_filters = true;
      continue;
    }
    if (a[1] == '-') {
      std::string_view body = std::string_view(a).substr(2);
      std::size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      int found = -1;
      for (int k = 0; k < kOptionCount; ++k) {
        if (!table[k].long_name.empty() && table[k].long_name == name) {
          found = k;
          break;
        }
      }
      if (found < 0) {
        return error("Unrecognized option: '" + std::string(name) + "'");
      }
      const OptSpec& o = table[found];
      std::string value;
      if (!o.hint.empty()) {
        if (eq != std::string_view::npos) {
          value = std::string(body.substr(eq + 1));
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return error("Argument to option '" + std::string(name) + "' missing");
        }
      } else if (eq != std::string_view::npos) {
        return error("Option '" + std::string(name) + "' does not take an argument");
      }
      record(static_cast<Opt>(found), std::move(value));
      continue;
    }
    for (std::size_t j = 1; j < a.size(); ++j) {
      char c = a[j];
      int found = -1;
      for (int k = 0; k < kOptionCount; ++k) {
        if (table[k].short_name != 0 && table[k].short_name == c) {
          found = k;
          break;
        }
      }
      if (found < 0) {
        // Name the whole character, not one byte of it.
        std::size_t len = 1;
        while (j + len < a.size() && (static_cast<unsigned char>(a[j + len]) & 0xC0) == 0x80) {
          ++len;
        }
        return error("Unrecognized option: '" + a.substr(j, len) + "'");
      }
      const OptSpec& o = table[found];
      if (!o.hint.empty()) {
        std::string value;
        if (j + 1 < a.size()) {
          value = a.substr(j + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return error("Argument to option '" + std::string(1, c) + "' missing");
        }
        record(static_cast<Opt>(found), std::move(value));
        break;
      }
      record(static_cast<Opt>(found), std::string());
    }
  }
  for (int k = 0; k < kOptionCount; ++k) {
    if (k != kSkip && seen.count[k] > 1) {
      const OptSpec& o = table[k];
      std::string name =
          o.long_name.empty() ? std::string(1, o.short_name) : std::string(o.long_name);
      return error("Option '" + name + "' given more than once");
    }
  }

  // 2. Help.
  if (seen.has(kHelp)) {
    ParseResult r;
    r.kind = ParseResult::Kind::Help;
    return r;
  }

  // 3. The experimental switch.
  bool unstable = false;
  if (seen.has(kUnstable)) {
    if (!env("HARNESS_UNSTABLE")) {
      return error("the option `Z` is only accepted by an experimental build");
    }
    if (seen.value[kUnstable] != "unstable-options") {
      return error("Unrecognized option to `Z`");
    }
    unstable = true;
  }

  // 4. Gated flags.
  const std::pair<Opt, std::string_view> gated[] = {
      {kForceInProcess, "force-run-in-process"},
      {kExcludeShouldFail, "exclude-expected-failures"},
      {kFailFast, "fail-fast"},
      {kReportTime, "report-time"},
      {kEnsureTime, "ensure-time"},
  };
  for (const auto& [opt, name] : gated) {
    if (seen.has(opt) && !unstable) {
      return error(gated_flag(name));
    }
  }

  RunOptions opts;
  opts.force_run_in_process = seen.has(kForceInProcess);
  opts.exclude_should_fail = seen.has(kExcludeShouldFail);
  opts.fail_fast = seen.has(kFailFast);

  // 5, 6. Time options.
  if (seen.has(kReportTime) || seen.has(kEnsureTime)) {
    TimeOptions t;
    t.ensure = seen.has(kEnsureTime);
    if (auto e = read_threshold("HARNESS_TIME_UNIT", env, t.unit)) {
      return fatal(*e);
    }
    if (auto e = read_threshold("HARNESS_TIME_INTEGRATION", env, t.integration)) {
      return fatal(*e);
    }
    if (auto e = read_threshold("HARNESS_TIME_DOCTEST", env, t.doc)) {
      return fatal(*e);
    }
    opts.time = t;
  }

  // 7. Shuffle.
  if (seen.has(kShuffle)) {
    if (!unstable) {
      return error(gated_flag("shuffle"));
    }
    opts.shuffle = true;
  } else if (unstable) {
    auto v = env("HARNESS_SHUFFLE");
    opts.shuffle = v && *v != "0";
  }

  // 8. Shuffle seed.
  if (seen.has(kShuffleSeed)) {
    if (!unstable) {
      return error(
          "The \"shuffle-seed\" option is only accepted with -Z unstable-options on an "
          "experimental build");
    }
    auto r = parse_u64(seen.value[kShuffleSeed]);
    if (!std::holds_alternative<std::uint64_t>(r)) {
      return error("argument for --shuffle-seed must be a number (error: " + num_error_text(r) +
                   ")");
    }
    opts.shuffle_seed = std::get<std::uint64_t>(r);
  } else if (unstable) {
    if (auto v = env("HARNESS_SHUFFLE_SEED")) {
      auto r = parse_u64(*v);
      if (!std::holds_alternative<std::uint64_t>(r)) {
        return fatal("HARNESS_SHUFFLE_SEED is `" + *v + "`, should be a number.");
      }
      opts.shuffle_seed = std::get<std::uint64_t>(r);
    }
  }

  // 9. Plain flags and lists.
  bool quiet = seen.has(kQuiet);
  opts.exact = seen.has(kExact);
  opts.list = seen.has(kList);
  opts.skips = std::move(seen.skips);
  opts.run_benches = seen.has(kBench);
  opts.run_tests = !seen.has(kBench) || seen.has(kTest);

  // 10. Log file.
  if (seen.has(kLogfile)) {
    opts.logfile = seen.value[kLogfile];
  }

  // 11. Ignore handling.
  if (seen.has(kIncludeIgnored) && seen.has(kIgnored)) {
    return error("the options --include-ignored and --ignored are mutually exclusive");
  }
  if (seen.has(kIncludeIgnored)) {
    opts.ignore = IgnoreMode::Include;
  } else if (seen.has(kIgnored)) {
    opts.ignore = IgnoreMode::Only;
  }

  // 12. Filters.
  opts.filters = std::move(seen.filters);

  // 13. Capture.
  if (seen.has(kNoCapture) || seen.has(kNoCaptureAlias)) {
    opts.nocapture = true;
  } else {
    auto v = env("HARNESS_NOCAPTURE");
    opts.nocapture = v && *v != "0";
  }

  // 14. Thread count.
  if (seen.has(kTestThreads)) {
    auto r = parse_u64(seen.value[kTestThreads]);
    if (!std::holds_alternative<std::uint64_t>(r)) {
      return error("argument for --test-threads must be a number > 0 (error: " + num_error_text(r) +
                   ")");
    }
    std::uint64_t n = std::get<std::uint64_t>(r);
    if (n == 0) {
      return error("argument for --test-threads must not be 0");
    }
    opts.test_threads = static_cast<std::size_t>(n);
  }

  // 15. Colour.
  if (seen.has(kColor)) {
    const std::string& c = seen.value[kColor];
    if (c == "auto") {
      opts.color = ColorMode::Auto;
    } else if (c == "always") {
      opts.color = ColorMode::Always;
    } else if (c == "never") {
      opts.color = ColorMode::Never;
    } else {
      return error("argument for --color must be auto, always, or never (was " + c + ")");
    }
  }

  // 16. Format.
  opts.format = quiet ? Format::Terse : Format::Pretty;
  if (seen.has(kFormat)) {
    const std::string& f = seen.value[kFormat];
    if (f == "pretty") {
      opts.format = Format::Pretty;
    } else if (f == "terse") {
      opts.format = Format::Terse;
    } else if (f == "json" || f == "junit") {
      if (!unstable) {
        return error(
            "The \"" + f +
            "\" format is only accepted with -Z unstable-options on an experimental build");
      }
      opts.format = f == "json" ? Format::Json : Format::Junit;
    } else {
      return error("argument for --format must be pretty, terse, json or junit (was " + f + ")");
    }
  }

  // 17. Show output.
  opts.show_output = seen.has(kShowOutput);

  ParseResult r;
  r.options = std::move(opts);
  return r;
}

std::size_t resolve_thread_count(const RunOptions& options, const EnvLookup& env) {
  if (options.test_threads) {
    return *options.test_threads;
  }
  if (auto v = env("HARNESS_TEST_THREADS")) {
    auto r = parse_u64(*v);
    if (!std::holds_alternative<std::uint64_t>(r) || std::get<std::uint64_t>(r) == 0) {
      failure::fatal("HARNESS_TEST_THREADS is `" + *v + "`, should be a positive integer.");
    }
    return static_cast<std::size_t>(std::get<std::uint64_t>(r));
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace harness
