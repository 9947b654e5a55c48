#pragma once

// Checks for case bodies. A failed check raises a check failure that ends
// the case with one message; the failure header names the position of the
// check. Messages:
// clang-format off
//   HARNESS_ASSERT_EQ(l, r)             "assertion `left == right` failed\n  left: L\n right: R"
//   HARNESS_ASSERT_EQ(l, r, msg)        "assertion `left == right` failed: msg\n  left: L\n right: R"
//   HARNESS_ASSERT(cond)                "assertion failed: cond"   (the condition as written)
//   HARNESS_ASSERT(cond, fmt, args...)  fmt with each {} replaced by the next argument
//   HARNESS_REQUIRE(result)             kRequiredStepText + ": " + error.debug(); yields the value
//   HARNESS_REQUIRE(result, msg)        msg + ": " + error.debug(); yields the value
// clang-format on
//
// Each check has an _AT form whose first argument is the position to report.
// A helper shared by several cases takes its caller's position as a
// defaulted argument and reports its checks there, so that a failure points
// into the case that called it:
//
//   std::string run_checked(const Run& run,
//                           std::source_location at = std::source_location::current()) {
//     Output out = HARNESS_REQUIRE_AT(HARNESS_CALLER(at), run.run());
//     HARNESS_ASSERT_EQ_AT(HARNESS_CALLER(at), out.status.code(), 0);
//     ...
//
// The file shown in the failure header is HARNESS_FILE, which a suite may
// define (for example to the path its build records); it defaults to __FILE__.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.hpp"

#ifndef HARNESS_FILE
#define HARNESS_FILE __FILE__
#endif

namespace harness {

struct SourcePos {
  const char* file;
  std::uint32_t line;
  std::uint32_t column;
};

// The fixed text of a failed required step.
inline constexpr std::string_view kRequiredStepText =
    "a step required to succeed returned an error";

// Raises a check failure with this message at this position.
[[noreturn]] void fail(std::string message, SourcePos pos);

namespace detail {

inline std::string to_text(std::string_view s) {
  return std::string(s);
}
inline std::string to_text(const std::string& s) {
  return s;
}
inline std::string to_text(const char* s) {
  return s;
}
template <class T>
requires std::is_integral_v<T> std::string to_text(T v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return std::to_string(v);
  }
}

std::string fill_template(std::string_view fmt, const std::string* args, std::size_t n);

}  // namespace detail

// Replaces each "{}" in fmt with the next argument, in order.
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  const std::string texts[] = {std::string(), detail::to_text(args)...};
  return detail::fill_template(fmt, texts + 1, sizeof...(A));
}

namespace detail {

template <class L, class R>
void assert_eq(const L& left, const R& right, SourcePos pos) {
  if (!(left == right)) {
    fail("assertion `left == right` failed\n  left: " + to_text(left) +
             "\n right: " + to_text(right),
         pos);
  }
}

template <class L, class R>
void assert_eq(const L& left, const R& right, SourcePos pos, std::string_view message) {
  if (!(left == right)) {
    fail("assertion `left == right` failed: " + std::string(message) +
             "\n  left: " + to_text(left) + "\n right: " + to_text(right),
         pos);
  }
}

template <class T>
T require(platform::Result<T>&& r, SourcePos pos) {
  if (!r.ok()) {
    fail(std::string(kRequiredStepText) + ": " + r.error().debug(), pos);
  }
  return std::move(r).value();
}

template <class T>
T require(platform::Result<T>&& r, SourcePos pos, std::string_view message) {
  if (!r.ok()) {
    fail(std::string(message) + ": " + r.error().debug(), pos);
  }
  return std::move(r).value();
}

inline std::string assert_message(const char* cond_text) {
  return std::string("assertion failed: ") + cond_text;
}

template <class... A>
std::string assert_message(const char* /*cond_text*/, std::string_view fmt, const A&... args) {
  return ::harness::format(fmt, args...);
}

}  // namespace detail
}  // namespace harness

// The position of the check as written: the line and the column at which the
// check's name begins.
#define HARNESS_HERE                                                          \
  (::harness::SourcePos{HARNESS_FILE, std::source_location::current().line(), \
                        std::source_location::current().column()})

// The position of a helper's caller, from the std::source_location the helper
// took as a defaulted argument: the line of the call and the column the
// compiler reports for it.
#define HARNESS_CALLER(location) \
  (::harness::SourcePos{HARNESS_FILE, (location).line(), (location).column()})

#define HARNESS_ASSERT_EQ_AT(pos, left, right, ...) \
  ::harness::detail::assert_eq((left), (right), (pos)__VA_OPT__(, ) __VA_ARGS__)

// The assertion with its condition's text given apart, so that the text is
// the condition as written at the outermost check.
#define HARNESS_DETAIL_ASSERT(pos, cond, cond_text, ...)                                       \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      ::harness::fail(::harness::detail::assert_message(cond_text __VA_OPT__(, ) __VA_ARGS__), \
                      (pos));                                                                  \
    }                                                                                          \
  } while (false)

#define HARNESS_ASSERT_AT(pos, cond, ...) \
  HARNESS_DETAIL_ASSERT(pos, cond, #cond __VA_OPT__(, ) __VA_ARGS__)

#define HARNESS_REQUIRE_AT(pos, result, ...) \
  ::harness::detail::require((result), (pos)__VA_OPT__(, ) __VA_ARGS__)

#define HARNESS_ASSERT_EQ(left, right, ...) \
  HARNESS_ASSERT_EQ_AT(HARNESS_HERE, left, right __VA_OPT__(, ) __VA_ARGS__)

#define HARNESS_ASSERT(cond, ...) \
  HARNESS_DETAIL_ASSERT(HARNESS_HERE, cond, #cond __VA_OPT__(, ) __VA_ARGS__)

#define HARNESS_REQUIRE(result, ...) \
  HARNESS_REQUIRE_AT(HARNESS_HERE, result __VA_OPT__(, ) __VA_ARGS__)
