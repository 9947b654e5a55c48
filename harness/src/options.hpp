#pragma once

// The run options and the parser of the harness's command line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/harness.hpp"

namespace harness {

enum class IgnoreMode { Normal, Include, Only };
enum class ColorMode { Auto, Always, Never };
enum class Format { Pretty, Terse, Json, Junit };

struct TimeThreshold {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;

  bool operator==(const TimeThreshold&) const = default;
};

struct TimeOptions {
  bool ensure = false;
  TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeThreshold doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

  // Unknown kinds are held to the unit thresholds.
  const TimeThreshold& for_kind(TestKind kind) const;

  bool operator==(const TimeOptions&) const = default;
};

struct RunOptions {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skips;
  IgnoreMode ignore = IgnoreMode::Normal;
  bool exclude_should_fail = false;
  bool run_tests = true;
  bool run_benches = false;
  std::optional<std::string> logfile;
  bool nocapture = false;
  ColorMode color = ColorMode::Auto;
  Format format = Format::Pretty;
  bool show_output = false;
  std::optional<std::size_t> test_threads;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeOptions> time;
  bool fail_fast = false;
  bool force_run_in_process = false;

  bool operator==(const RunOptions&) const = default;
};

// An environment variable's value; nothing when it is unset or not UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// What the command line asks for.
struct ParseResult {
  enum class Kind {
    Run,    // options holds the run (or listing) options
    Help,   // show the help screen
    Error,  // "error: " + message on standard error, status 101
    Fatal,  // an unusable environment variable: the harness's own failure
  };
  Kind kind = Kind::Run;
  RunOptions options;
  std::string message;
};

ParseResult parse_args(std::span<const std::string> args, const EnvLookup& env);

// An unsigned decimal number ("+" allowed in front) or the reason it is not
// one: "cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type".
std::variant<std::uint64_t, std::string> parse_u64(std::string_view text);

// The help screen for this program path.
std::string help_text(std::string_view program);

// The number of cases run at once: the option, else HARNESS_TEST_THREADS,
// else the processor count. A malformed variable is fatal.
std::size_t resolve_thread_count(const RunOptions& options, const EnvLookup& env);

}  // namespace harness
