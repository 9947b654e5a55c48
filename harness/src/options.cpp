// The parse walk: the syntax of the whole command line first, then help,
// then each setting in turn; the first error ends the walk.

#include "options.hpp"

#include <array>
#include <utility>

#include "option_table.hpp"

namespace harness {

namespace {

// What the syntax walk found: each option's count and value, the skips and
// the filters, in argument order.
struct Seen {
  // Both arrays are indexed by opt::Id. The count tells an option that was given with an empty
  // value from one that was not given.
  std::array<int, opt::kCount> count{};
  std::array<std::string, opt::kCount> value{};
  std::vector<std::string> skips;
  std::vector<std::string> filters;

  bool has(opt::Id o) const { return count[o] > 0; }

  void record(opt::Id o, std::string v) {
    ++count[o];
    // --skip may be repeated, so its values pile up in `skips` and its slot in `value` stays
    // empty. For other options a repeat overwrites the value, which does no harm because
    // read_syntax() refuses the repeat before any step reads it.
    if (o == opt::kSkip) {
      skips.push_back(std::move(v));
    } else {
      value[o] = std::move(v);
    }
  }
};

ParseResult stop(ParseResult::Kind kind, std::string message) {
  ParseResult r;
  r.kind = kind;
  r.message = std::move(message);
  return r;
}

ParseResult error(std::string message) {
  return stop(ParseResult::Kind::Error, std::move(message));
}

// A long option: "--name" or "--name=value"; a value-taking option without
// "=" takes the next argument whatever it looks like.
std::optional<std::string> read_long(std::span<const std::string> args, std::size_t& i,
                                     Seen& seen) {
  std::string_view body = std::string_view(args[i]).substr(2);
  std::size_t eq = body.find('=');
  // Without "=", `eq` is npos and substr takes the whole body. With several, the first one splits:
  // "--skip=a=b" has the name "skip" and the value "a=b".
  std::string_view name = body.substr(0, eq);
  std::optional<opt::Id> found = find_long_option(name);
  if (!found) {
    return "Unrecognized option: '" + std::string(name) + "'";
  }
  std::string value;
  if (option_table()[*found].takes_value()) {
    if (eq != std::string_view::npos) {
      value = std::string(body.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // Advancing the caller's index consumes the value, so read_syntax() does not read it again
      // as an option or a filter.
      value = args[++i];
    } else {
      return "Argument to option '" + std::string(name) + "' missing";
    }
  } else if (eq != std::string_view::npos) {
    // Even "--list=" is refused here, since the "=" alone counts as giving an argument.
    return "Option '" + std::string(name) + "' does not take an argument";
  }
  seen.record(*found, std::move(value));
  return std::nullopt;
}

// A group of short options ("-qh"); one that takes a value takes the rest of
// the argument, or the next argument.
std::optional<std::string> read_shorts(std::span<const std::string> args, std::size_t& i,
                                       Seen& seen) {
  const std::string& a = args[i];
  for (std::size_t j = 1; j < a.size(); ++j) {
    std::optional<opt::Id> found = find_short_option(a[j]);
    if (!found) {
      // Name the whole character, not one byte of it.
      std::size_t len = 1;
      // UTF-8 continuation bytes have the form 10xxxxxx. For "é", the bytes C3 A9, the second
      // gives A9 & C0 = 80 and is included, so the message stays valid UTF-8.
      while (j + len < a.size() && (static_cast<unsigned char>(a[j + len]) & 0xC0) == 0x80) {
        ++len;
      }
      return "Unrecognized option: '" + a.substr(j, len) + "'";
    }
    if (!option_table()[*found].takes_value()) {
      seen.record(*found, std::string());
      continue;
    }
    std::string value;
    if (j + 1 < a.size()) {
      // The rest of the group is the value as it stands: "-Zunstable-options" gives
      // "unstable-options". Unlike in a long option, a leading "=" would stay part of the value.
      value = a.substr(j + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return "Argument to option '" + std::string(1, a[j]) + "' missing";
    }
    seen.record(*found, std::move(value));
    // The value used up the rest of this argument or the whole next one, so no letters are left to
    // read.
    break;
  }
  return std::nullopt;
}

// The syntax of every argument in order, then options given twice in the
// order of the option table.
std::optional<std::string> read_syntax(std::span<const std::string> args, Seen& seen) {
  bool only_filters = false;
  // args[0] is the program path, so the walk starts at 1; an empty span is fine too.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are filters, not options.
    if (only_filters || a.size() < 2 || a[0] != '-') {
      seen.filters.push_back(a);
      continue;
    }
    // The first "--" is dropped and everything after it is a filter, a second "--" included. One
    // that directly follows an option waiting for its value never gets here, because it was
    // consumed as that value.
    if (a == "--") {
      only_filters = true;
      continue;
    }
    std::optional<std::string> e =
        a[1] == '-' ? read_long(args, i, seen) : read_shorts(args, i, seen);
    if (e) {
      return e;
    }
  }
  // Running this after the whole walk lets a syntax error anywhere win over a repeat. Counts are
  // kept per id, so the two no-capture spellings may be given together.
  for (int k = 0; k < opt::kCount; ++k) {
    if (k != opt::kSkip && seen.count[k] > 1) {
      return "Option '" + std::string(option_table()[k].display_name()) + "' given more than once";
    }
  }
  return std::nullopt;
}

std::string gated(std::string_view name, std::string_view what) {
  return "The \"" + std::string(name) + "\" " + std::string(what) +
         " is only accepted with -Z unstable-options on an experimental build (set " +
         std::string(kUnlockVariable) + " in the environment to allow -Z)";
}

// The settings after help, each a step of the walk. A step fills in its part
// of the options, or returns what stops the parse.
struct Walk {
  Seen seen;
  // A reference, so a Walk must not outlive the lookup passed to parse_args().
  const EnvLookup& env;
  RunOptions opts;
  // Set only by experimental_switch(), which therefore has to run before each step that reads it.
  bool unstable = false;
};
using Step = std::optional<ParseResult> (*)(Walk&);

std::optional<ParseResult> experimental_switch(Walk& w) {
  if (!w.seen.has(opt::kUnstable)) {
    return std::nullopt;
  }
  // Only presence matters: an empty value, or even "0", unlocks the option as well.
  if (!w.env(kUnlockVariable)) {
    return error("the option `Z` is only accepted by an experimental build (set " +
                 std::string(kUnlockVariable) + " in the environment to allow it)");
  }
  if (w.seen.value[opt::kUnstable] != "unstable-options") {
    return error("Unrecognized option to `Z`");
  }
  w.unstable = true;
  return std::nullopt;
}

std::optional<ParseResult> gated_flags(Walk& w) {
  for (opt::Id flag : {opt::kForceInProcess, opt::kExcludeShouldFail, opt::kFailFast,
                       opt::kReportTime, opt::kEnsureTime}) {
    // With several gated flags given, the error names the first in this list, whatever their order
    // on the command line.
    if (w.seen.has(flag) && !w.unstable) {
      return error(gated(option_table()[flag].long_name, "flag"));
    }
  }
  w.opts.force_run_in_process = w.seen.has(opt::kForceInProcess);
  w.opts.exclude_should_fail = w.seen.has(opt::kExcludeShouldFail);
  w.opts.fail_fast = w.seen.has(opt::kFailFast);
  return std::nullopt;
}

std::optional<ParseResult> time_options(Walk& w) {
  if (!w.seen.has(opt::kReportTime) && !w.seen.has(opt::kEnsureTime)) {
    return std::nullopt;
  }
  Setting<TimeOptions> t = time_options_from_env(w.env, w.seen.has(opt::kEnsureTime));
  if (auto* message = std::get_if<std::string>(&t)) {
    // Faults in the environment stop with Fatal, faults on the command line with Error; run() ends
    // the process differently for the two.
    return stop(ParseResult::Kind::Fatal, *message);
  }
  w.opts.time = std::get<TimeOptions>(t);
  return std::nullopt;
}

std::optional<ParseResult> shuffle(Walk& w) {
  if (w.seen.has(opt::kShuffle)) {
    if (!w.unstable) {
      return error(gated("shuffle", "flag"));
    }
    w.opts.shuffle = true;
  } else if (w.unstable) {
    // Without the unstable switch the variable is not consulted at all, so setting it cannot
    // change an ordinary run.
    w.opts.shuffle = shuffle_from_env(w.env);
  }
  return std::nullopt;
}

std::optional<ParseResult> shuffle_seed(Walk& w) {
  if (w.seen.has(opt::kShuffleSeed)) {
    if (!w.unstable) {
      return error(gated("shuffle-seed", "option"));
    }
    auto r = parse_u64(w.seen.value[opt::kShuffleSeed]);
    if (auto* number_error = std::get_if<std::string>(&r)) {
      return error("argument for --shuffle-seed must be a number (error: " + *number_error + ")");
    }
    // A seed given as an option keeps the environment from being read, so a malformed
    // HARNESS_SHUFFLE_SEED does not stop the parse then.
    w.opts.shuffle_seed = std::get<std::uint64_t>(r);
  } else if (w.unstable) {
    Setting<std::optional<std::uint64_t>> seed = shuffle_seed_from_env(w.env);
    if (auto* message = std::get_if<std::string>(&seed)) {
      return stop(ParseResult::Kind::Fatal, *message);
    }
    w.opts.shuffle_seed = std::get<std::optional<std::uint64_t>>(seed);
  }
  return std::nullopt;
}

std::optional<ParseResult> plain_flags(Walk& w) {
  w.opts.exact = w.seen.has(opt::kExact);
  w.opts.list = w.seen.has(opt::kList);
  // Moved out, so no later step may read the skips from `seen`; the same goes for the filters
  // below.
  w.opts.skips = std::move(w.seen.skips);
  w.opts.run_benches = w.seen.has(opt::kBench);
  // Tests are left out only when --bench stands alone: neither flag or --test runs tests, --bench
  // runs benchmarks, and both flags together run both.
  w.opts.run_tests = !w.seen.has(opt::kBench) || w.seen.has(opt::kTest);
  return std::nullopt;
}

std::optional<ParseResult> log_file(Walk& w) {
  if (w.seen.has(opt::kLogfile)) {
    w.opts.logfile = w.seen.value[opt::kLogfile];
  }
  return std::nullopt;
}

std::optional<ParseResult> ignore_handling(Walk& w) {
  if (w.seen.has(opt::kIncludeIgnored) && w.seen.has(opt::kIgnored)) {
    return error("the options --include-ignored and --ignored are mutually exclusive");
  }
  if (w.seen.has(opt::kIncludeIgnored)) {
    w.opts.ignore = IgnoreMode::Include;
  } else if (w.seen.has(opt::kIgnored)) {
    w.opts.ignore = IgnoreMode::Only;
  }
  return std::nullopt;
}

std::optional<ParseResult> filters(Walk& w) {
  w.opts.filters = std::move(w.seen.filters);
  return std::nullopt;
}

std::optional<ParseResult> capture(Walk& w) {
  // Any one source is enough. The environment can turn capture off without a flag, but no flag
  // here turns it back on.
  w.opts.nocapture =
      w.seen.has(opt::kNoCapture) || w.seen.has(opt::kNoCaptureAlias) || nocapture_from_env(w.env);
  return std::nullopt;
}

std::optional<ParseResult> test_threads(Walk& w) {
  if (!w.seen.has(opt::kTestThreads)) {
    // Left unset, so that thread_count() can later fall back to the environment or the processor
    // count.
    return std::nullopt;
  }
  auto r = parse_u64(w.seen.value[opt::kTestThreads]);
  if (auto* number_error = std::get_if<std::string>(&r)) {
    return error("argument for --test-threads must be a number > 0 (error: " + *number_error + ")");
  }
  // parse_u64() accepts 0, so it needs its own refusal here.
  if (std::get<std::uint64_t>(r) == 0) {
    return error("argument for --test-threads must not be 0");
  }
  w.opts.test_threads = static_cast<std::size_t>(std::get<std::uint64_t>(r));
  return std::nullopt;
}

std::optional<ParseResult> color(Walk& w) {
  if (!w.seen.has(opt::kColor)) {
    return std::nullopt;
  }
  const std::string& c = w.seen.value[opt::kColor];
  if (c == "auto") {
    w.opts.color = ColorMode::Auto;
  } else if (c == "always") {
    w.opts.color = ColorMode::Always;
  } else if (c == "never") {
    w.opts.color = ColorMode::Never;
  } else {
    return error("argument for --color must be auto, always, or never (was " + c + ")");
  }
  return std::nullopt;
}

std::optional<ParseResult> report_format(Walk& w) {
  // --quiet only picks the starting value; a --format given as well replaces it, so "--quiet
  // --format=pretty" reports in the pretty format.
  w.opts.report_format = w.seen.has(opt::kQuiet) ? ReportFormat::Terse : ReportFormat::Pretty;
  if (!w.seen.has(opt::kFormat)) {
    return std::nullopt;
  }
  const std::string& f = w.seen.value[opt::kFormat];
  if (f == "pretty") {
    w.opts.report_format = ReportFormat::Pretty;
  } else if (f == "terse") {
    w.opts.report_format = ReportFormat::Terse;
  } else if (f == "json" || f == "junit") {
    // The gate comes after the name is recognised, so an unknown format gets the message listing
    // the choices, not the one about unstable options.
    if (!w.unstable) {
      return error(gated(f, "format"));
    }
    w.opts.report_format = f == "json" ? ReportFormat::Json : ReportFormat::Junit;
  } else {
    return error("argument for --format must be pretty, terse, json or junit (was " + f + ")");
  }
  return std::nullopt;
}

std::optional<ParseResult> show_output(Walk& w) {
  w.opts.show_output = w.seen.has(opt::kShowOutput);
  return std::nullopt;
}

// The steps after help, in the order their errors take precedence.
constexpr Step kSteps[] = {
    experimental_switch, gated_flags, time_options,    shuffle,     shuffle_seed,
    plain_flags,         log_file,    ignore_handling, filters,     capture,
    test_threads,        color,       report_format,   show_output,
};

}  // namespace

// Accepts decimal digits with one optional leading "+". Blanks, a minus sign and other bases are
// refused as invalid digits, and leading zeros are allowed.
std::variant<std::uint64_t, std::string> parse_u64(std::string_view text) {
  if (text.empty()) {
    return std::string("cannot parse integer from empty string");
  }
  std::string_view digits = text;
  // The size check keeps a lone "+" in place, so it fails below as an invalid digit and does not
  // pass as 0.
  if (digits[0] == '+' && digits.size() > 1) {
    digits.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::string("invalid digit found in string");
    }
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d <= UINT64_MAX without computing a sum that could wrap. With v =
    // 1844674407370955161, d = 5 gives a limit equal to v and passes as the largest value, while d
    // = 6 lowers the limit by one and is refused.
    if (v > (UINT64_MAX - d) / 10) {
      return std::string("number too large to fit in target type");
    }
    v = v * 10 + d;
  }
  return v;
}

ParseResult parse_args(std::span<const std::string> args, const EnvLookup& env) {
  Walk w{Seen{}, env, RunOptions{}};
  // Syntax comes before help, so "--help --nonsense" reports the unknown option.
  if (std::optional<std::string> e = read_syntax(args, w.seen)) {
    return error(std::move(*e));
  }
  // Help comes before the settings are judged, so "--help --color=pink" still shows the help
  // screen.
  if (w.seen.has(opt::kHelp)) {
    return stop(ParseResult::Kind::Help, {});
  }
  for (Step step : kSteps) {
    // The first step that returns a result ends the parse, and the options filled in so far are
    // dropped with `w`.
    if (std::optional<ParseResult> stopped = step(w)) {
      return std::move(*stopped);
    }
  }
  ParseResult r;
  r.options = std::move(w.opts);
  return r;
}

}  // namespace harness
