/*
 * Turns environment variables into typed settings, reading them through a lookup function passed
 * in by the caller instead of touching the environment directly. A bad value comes back as the
 * string alternative of the result, so the caller decides how to stop. An absent variable is no
 * error: it yields a default, an empty optional or an untouched threshold.
 */
#include "env_settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "options.hpp"
#include "text/utf8.hpp"

namespace harness {

std::optional<std::string> nonempty_env(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> v = env(name);
  if (v && v->empty()) {
    return std::nullopt;
  }
  return v;
}

namespace {

// The comparison is with the exact text "0", so "00", "false" and the empty value all count as on.
bool set_and_not_zero(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> v = env(name);
  return v && *v != "0";
}

// One threshold variable; absent leaves `out` as it is.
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
  // Only the first comma splits: "100,200" gives "100" and "200", while "1,2,3" leaves "2,3" as
  // the second part, which is then refused as a number.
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
  // Equal values pass, and `out` is written only after this last check, so a refused variable
  // leaves both defaults in place.
  if (ms[0] > ms[1]) {
    return std::string("Test execution warn time should be less or equal to the critical time");
  }
  // Durations beyond what the clock holds are clamped rather than wrapped.
  constexpr std::uint64_t kMaxMs = std::uint64_t{1} << 62;
  // Clamping to 2^62 keeps the value within int64_t, so the cast cannot give a negative duration.
  // It comes after the order check, which therefore compares the numbers as they were given.
  out.warn = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms[0], kMaxMs)));
  out.critical = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms[1], kMaxMs)));
  return std::nullopt;
}

}  // namespace

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a zero byte, as getenv requires, hence the temporary string.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || !text::is_valid_utf8(v)) {
      return std::nullopt;
    }
    return std::string(v);
  };
}

bool nocapture_from_env(const EnvLookup& env) {
  return set_and_not_zero(env, "HARNESS_NOCAPTURE");
}

bool shuffle_from_env(const EnvLookup& env) {
  return set_and_not_zero(env, "HARNESS_SHUFFLE");
}

Setting<std::optional<std::uint64_t>> shuffle_seed_from_env(const EnvLookup& env) {
  std::optional<std::string> v = env("HARNESS_SHUFFLE_SEED");
  if (!v) {
    // This is the success alternative holding no seed, which is different from the message
    // returned for a bad one.
    return std::optional<std::uint64_t>();
  }
  auto r = parse_u64(*v);
  if (!std::holds_alternative<std::uint64_t>(r)) {
    return "HARNESS_SHUFFLE_SEED is `" + *v + "`, should be a number.";
  }
  return std::optional<std::uint64_t>(std::get<std::uint64_t>(r));
}

Setting<TimeOptions> time_options_from_env(const EnvLookup& env, bool ensure) {
  TimeOptions t;
  t.ensure = ensure;
  const std::pair<std::string_view, TimeThreshold*> kinds[] = {
      {"HARNESS_TIME_UNIT", &t.unit},
      {"HARNESS_TIME_INTEGRATION", &t.integration},
      {"HARNESS_TIME_DOCTEST", &t.doc},
  };
  for (const auto& [var, threshold] : kinds) {
    // Variables are read in array order and the first faulty one ends the loop, so one message is
    // returned even when several are wrong.
    if (std::optional<std::string> error = read_threshold(var, env, *threshold)) {
      return *error;
    }
  }
  return t;
}

Setting<std::size_t> thread_count(std::optional<std::size_t> option, const EnvLookup& env) {
  if (option) {
    return *option;
  }
  if (std::optional<std::string> v = env("HARNESS_TEST_THREADS")) {
    auto r = parse_u64(*v);
    if (!std::holds_alternative<std::uint64_t>(r) || std::get<std::uint64_t>(r) == 0) {
      return "HARNESS_TEST_THREADS is `" + *v + "`, should be a positive integer.";
    }
    return static_cast<std::size_t>(std::get<std::uint64_t>(r));
  }
  // hardware_concurrency() may return 0 when the count is unknown; one thread is used then, since
  // the run needs at least one.
  unsigned n = std::thread::hardware_concurrency();
  return std::size_t{n == 0 ? 1u : n};
}

}  // namespace harness
