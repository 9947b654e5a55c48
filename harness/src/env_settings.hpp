#pragma once

// The harness's environment variables. Each reader returns the setting, or
// the message that stops the run; ending the process is the caller's part.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "report_time.hpp"

namespace harness {

// An environment variable's value; nothing when it is unset or not UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// The variable's value when it is set and not empty (the empty value counts
// as unset).
std::optional<std::string> nonempty_env(const EnvLookup& env, std::string_view name);

// A setting, or the message that stops the run.
template <class T>
using Setting = std::variant<T, std::string>;

inline constexpr std::string_view kUnlockVariable = "HARNESS_UNSTABLE";

// HARNESS_NOCAPTURE: anything but "0", the empty value included, turns
// capture off.
bool nocapture_from_env(const EnvLookup& env);

// HARNESS_SHUFFLE: anything but "0" turns shuffling on.
bool shuffle_from_env(const EnvLookup& env);

// HARNESS_SHUFFLE_SEED, when set: an unsigned 64-bit decimal number.
Setting<std::optional<std::uint64_t>> shuffle_seed_from_env(const EnvLookup& env);

// The thresholds of the three kinds of case: the defaults, each replaced by
// its variable (HARNESS_TIME_UNIT, HARNESS_TIME_INTEGRATION,
// HARNESS_TIME_DOCTEST) when that is set to "WARN,CRITICAL" milliseconds.
Setting<TimeOptions> time_options_from_env(const EnvLookup& env, bool ensure);

// The number of cases run at once: `option` when given, else
// HARNESS_TEST_THREADS (a positive decimal number), else the processor count.
Setting<std::size_t> thread_count(std::optional<std::size_t> option, const EnvLookup& env);

}  // namespace harness
