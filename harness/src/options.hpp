#pragma once

// The run options and the parser of the harness's command line.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "env_settings.hpp"
#include "harness/harness.hpp"
#include "report_time.hpp"

namespace harness {

enum class IgnoreMode { Normal, Include, Only };
enum class ColorMode { Auto, Always, Never };
enum class ReportFormat { Pretty, Terse, Json, Junit };

// One of `total` shares of the selection (from the environment, never the
// command line): the cases at positions index, index + total, ... of the
// ordered selection.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t total = 1;

  bool operator==(const Shard&) const = default;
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
  ReportFormat report_format = ReportFormat::Pretty;
  bool show_output = false;
  std::optional<std::size_t> test_threads;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeOptions> time;
  bool fail_fast = false;
  bool force_run_in_process = false;
  // A run (not a listing) keeps only this share of its selection; the rest
  // count as filtered out.
  std::optional<Shard> shard;

  bool operator==(const RunOptions&) const = default;
};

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

}  // namespace harness
