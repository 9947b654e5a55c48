#pragma once

// Checks for case bodies. A failed check raises a check failure that ends
// the case with one message; the failure header names the position of the
// check. Messages:
// clang-format off
//   HARNESS_ASSERT_EQ(l, r)             "assertion `left == right` failed\n  left: L\n right: R"
//   HARNESS_ASSERT_EQ(l, r, msg)        "assertion `left == right` failed: msg\n  left: L\n right: R"
//   HARNESS_ASSERT_NE(l, r[, msg])      the same with `left != right`
//   HARNESS_ASSERT_LT(l, r[, msg])      the same with `left < right`  (also _LE <=, _GT >, _GE >=)
//   HARNESS_ASSERT_NEAR(l, r, tol[, msg])
//                                       "assertion `|left - right| <= tolerance` failed[: msg]\n  left: L\n right: R\n tolerance: T"
//                                       (equal values pass, infinities included; a NaN never does)
//   HARNESS_ASSERT_THROWS(expr)         "assertion failed: `expr` did not throw"
//   HARNESS_ASSERT_THROWS_AS(expr, E)   "assertion failed: `expr` did not throw E", or, when it threw
//                                       something else, "assertion failed: `expr` threw X, not E"
//                                       (X: the type and what() of what it threw)
//   HARNESS_ASSERT(cond)                "assertion failed: cond"   (the condition as written)
//   HARNESS_ASSERT(cond, fmt, args...)  fmt with each {} replaced by the next argument
//   HARNESS_REQUIRE(result)             kRequiredStepText + ": " + error.debug(); yields the value
//   HARNESS_REQUIRE(result, msg)        msg + ": " + error.debug(); yields the value
// clang-format on
//
// Values (L, R, T and the {} arguments) are shown as text:
//   - strings as they are, bool as true/false, integers in decimal;
//   - floating-point numbers in the shortest form that reads back the same;
//   - a std::optional as its value's text, or "nullopt" when empty;
//   - any other type through a `to_text` overload declared beside it (in the
//     type's namespace, found by argument-dependent lookup), which comes
//     first, else through its operator<<:
//
//       namespace shop {
//       enum class Color { red, green };
//       std::string to_text(Color c) { return c == Color::red ? "red" : "green"; }
//       }
//
//   A type with neither is refused at compile time by one static assertion
//   that names the type ("harness::value_has_no_text_form<T>").
//
// HARNESS_REQUIRE takes any result type with ok(), error().debug() and
// value() (an rvalue), platform::Result among them.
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

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// The static assertion that refuses a value without a text form names the
// value's type through this template ("value_has_no_text_form<T>::value
// evaluates to false").
template <class T>
struct value_has_no_text_form {
  static constexpr bool value = false;
};

namespace detail {

// Only the to_text overloads beside the value's type: this declaration hides
// every to_text of the enclosing namespaces from the unqualified call.
namespace user_text {
void to_text() = delete;
template <class T>
concept has_to_text = requires(const T& v) {
  { to_text(v) } -> std::convertible_to<std::string>;
};
template <class T>
std::string call(const T& v) {
  return to_text(v);
}
}  // namespace user_text

template <class T>
concept streamable = requires(std::ostream& os, const T& v) {
  os << v;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

std::string float_text(float v);
std::string float_text(double v);
std::string float_text(long double v);
// What put writes of the value at p, through an std::ostringstream.
std::string streamed_text(const void* p, void (*put)(std::ostream&, const void*));

template <class T>
std::string to_text(const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (user_text::has_to_text<U>) {
    return std::string(user_text::call(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<U, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_integral_v<U>) {
    return std::to_string(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    return float_text(v);
  } else if constexpr (is_optional<U>::value) {
    return v.has_value() ? to_text(*v) : std::string("nullopt");
  } else if constexpr (streamable<U>) {
    return streamed_text(std::addressof(v),
                         [](std::ostream& os, const void* p) { os << *static_cast<const U*>(p); });
  } else {
    static_assert(value_has_no_text_form<U>::value,
                  "a checked value needs a to_text(const T&) overload beside its type or an "
                  "operator<<");
    return {};
  }
}

std::string fill_template(std::string_view fmt, const std::string* args, std::size_t n);

// The type and what() of the exception being handled.
struct ExceptionText {
  std::string type;
  std::optional<std::string> what;  // for a std::exception
};
ExceptionText current_exception();
// "TYPE: WHAT", or the type alone.
std::string describe(const ExceptionText& e);

}  // namespace detail

// Replaces each "{}" in fmt with the next argument, in order.
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  const std::string texts[] = {std::string(), detail::to_text(args)...};
  return detail::fill_template(fmt, texts + 1, sizeof...(A));
}

namespace detail {

// "assertion `CONDITION` failed[: MESSAGE]\n  left: L\n right: R".
std::string comparison_failed(std::string_view condition,
                              const std::optional<std::string_view>& message,
                              const std::string& left, const std::string& right);

template <class Rel, class L, class R, class... M>
void assert_cmp(std::string_view condition, Rel holds, const L& left, const R& right, SourcePos pos,
                const M&... message) {
  static_assert(sizeof...(M) <= 1, "a check takes one message at most");
  if (!holds(left, right)) {
    fail(comparison_failed(condition, std::optional<std::string_view>(message...), to_text(left),
                           to_text(right)),
         pos);
  }
}

template <class L, class R, class T, class... M>
void assert_near(const L& left, const R& right, const T& tolerance, SourcePos pos,
                 const M&... message) {
  static_assert(sizeof...(M) <= 1, "a check takes one message at most");
  if (!(left == right || std::fabs(left - right) <= tolerance)) {
    fail(comparison_failed("|left - right| <= tolerance",
                           std::optional<std::string_view>(message...), to_text(left),
                           to_text(right)) +
             "\n tolerance: " + to_text(tolerance),
         pos);
  }
}

template <class Result>
auto require(Result&& r, SourcePos pos) {
  if (!r.ok()) {
    fail(std::string(kRequiredStepText) + ": " + r.error().debug(), pos);
  }
  return std::forward<Result>(r).value();
}

template <class Result>
auto require(Result&& r, SourcePos pos, std::string_view message) {
  if (!r.ok()) {
    fail(std::string(message) + ": " + r.error().debug(), pos);
  }
  return std::forward<Result>(r).value();
}

inline std::string assert_message(const char* cond_text) {
  return std::string("assertion failed: ") + cond_text;
}

template <class... A>
std::string assert_message(const char* /*cond_text*/, std::string_view fmt, const A&... args) {
  return ::harness::format(fmt, args...);
}

std::string not_thrown(const char* expr_text, const char* type_text);
std::string other_thrown(const char* expr_text, const char* type_text);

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
  HARNESS_DETAIL_CMP(pos, ==, left, right __VA_OPT__(, ) __VA_ARGS__)

#define HARNESS_DETAIL_CMP(pos, op, left, right, ...)                                          \
  ::harness::detail::assert_cmp(                                                               \
      "left " #op " right", [](const auto& l, const auto& r) { return bool(l op r); }, (left), \
      (right), (pos)__VA_OPT__(, ) __VA_ARGS__)

#define HARNESS_ASSERT_NE_AT(pos, left, right, ...) \
  HARNESS_DETAIL_CMP(pos, !=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_LT_AT(pos, left, right, ...) \
  HARNESS_DETAIL_CMP(pos, <, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_LE_AT(pos, left, right, ...) \
  HARNESS_DETAIL_CMP(pos, <=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_GT_AT(pos, left, right, ...) \
  HARNESS_DETAIL_CMP(pos, >, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_GE_AT(pos, left, right, ...) \
  HARNESS_DETAIL_CMP(pos, >=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_NEAR_AT(pos, left, right, tolerance, ...) \
  ::harness::detail::assert_near((left), (right), (tolerance), (pos)__VA_OPT__(, ) __VA_ARGS__)

#define HARNESS_ASSERT_THROWS_AT(pos, expr)                                  \
  do {                                                                       \
    bool harness_threw_ = false;                                             \
    try {                                                                    \
      static_cast<void>(expr);                                               \
    } catch (...) {                                                          \
      harness_threw_ = true;                                                 \
    }                                                                        \
    if (!harness_threw_) {                                                   \
      ::harness::fail(::harness::detail::not_thrown(#expr, nullptr), (pos)); \
    }                                                                        \
  } while (false)

#define HARNESS_ASSERT_THROWS_AS_AT(pos, expr, type)                         \
  do {                                                                       \
    bool harness_threw_ = false;                                             \
    try {                                                                    \
      static_cast<void>(expr);                                               \
    } catch (const type&) {                                                  \
      harness_threw_ = true;                                                 \
    } catch (...) {                                                          \
      ::harness::fail(::harness::detail::other_thrown(#expr, #type), (pos)); \
    }                                                                        \
    if (!harness_threw_) {                                                   \
      ::harness::fail(::harness::detail::not_thrown(#expr, #type), (pos));   \
    }                                                                        \
  } while (false)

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

#define HARNESS_ASSERT_NE(left, right, ...) \
  HARNESS_ASSERT_NE_AT(HARNESS_HERE, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_LT(left, right, ...) \
  HARNESS_ASSERT_LT_AT(HARNESS_HERE, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_LE(left, right, ...) \
  HARNESS_ASSERT_LE_AT(HARNESS_HERE, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_GT(left, right, ...) \
  HARNESS_ASSERT_GT_AT(HARNESS_HERE, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_GE(left, right, ...) \
  HARNESS_ASSERT_GE_AT(HARNESS_HERE, left, right __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_NEAR(left, right, tolerance, ...) \
  HARNESS_ASSERT_NEAR_AT(HARNESS_HERE, left, right, tolerance __VA_OPT__(, ) __VA_ARGS__)
#define HARNESS_ASSERT_THROWS(expr) HARNESS_ASSERT_THROWS_AT(HARNESS_HERE, expr)
#define HARNESS_ASSERT_THROWS_AS(expr, type) HARNESS_ASSERT_THROWS_AS_AT(HARNESS_HERE, expr, type)
