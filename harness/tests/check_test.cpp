/*
 * Checks the text that values get in a failed check and the exact message that each kind of
 * assertion raises. message_of runs a check and turns its outcome into a string, so a test can
 * compare whole messages, with "(passed)" standing for no failure. The shop types supply to_text,
 * operator<< or both, which lets the tests see how a user's own type is printed and which form is
 * preferred.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "failure_header.hpp"
#include "harness/check.hpp"

namespace shop {
enum class Color { red, green };
std::string to_text(Color c) {
  return c == Color::red ? "red" : "green";
}
struct Price {
  int cents;
  bool operator==(const Price&) const = default;
  auto operator<=>(const Price&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Price& p) {
  // Cents below 10 get a leading zero: 1205 gives 12, then "0" and 5, so "12.05 EUR".
  return os << p.cents / 100 << "." << (p.cents % 100 < 10 ? "0" : "") << p.cents % 100 << " EUR";
}
// Both forms: to_text wins.
struct Both {
  bool operator==(const Both&) const { return false; }
};
std::string to_text(const Both&) {
  return "to_text";
}
std::ostream& operator<<(std::ostream& os, const Both&) {
  return os << "operator<<";
}
}  // namespace shop

namespace harness {
namespace {

// The message of the check failure `check` raises, or "(passed)".
template <class F>
std::string message_of(F check) {
  // Only CheckFailure is caught. Another exception leaves message_of and fails the calling test,
  // rather than passing for a check's message.
  try {
    check();
  } catch (const failure::CheckFailure& f) {
    return f.message;
  }
  return "(passed)";
}

TEST(CheckText, ShowsEachKindOfValue) {
  const std::optional<int> none;
  const std::optional<shop::Color> some = shop::Color::green;
  // Floating-point values print as the shortest digits that read back to the same value. The float
  // 0.1f must be printed as a float: widened to double it would show 0.10000000149011612.
  EXPECT_EQ(format("{}|{}|{}", 0.1 + 0.2, 0.1f, 1e300), "0.30000000000000004|0.1|1e+300");
  // An optional shows its content by the content's own rule, here to_text for Color.
  EXPECT_EQ(format("{} {}", none, some), "nullopt green");
  EXPECT_EQ(format("{}", shop::Price{1205}), "12.05 EUR");
  EXPECT_EQ(format("{}", shop::Both{}), "to_text");
  // Strings, integers and bool as ever.
  EXPECT_EQ(format("{} {} {} {} {}", std::string("s"), "c", -1, 18446744073709551615ull, true),
            "s c -1 18446744073709551615 true");
}

TEST(Checks, EachComparisonPassesOrNamesBothValues) {
  struct Row {
    std::string message;
    std::string expected;
  };
  const shop::Price cheap{100};
  const shop::Price dear{250};
  // Each message is made while the array is initialised; the loop below then compares them all, so
  // one mismatch doesn't hide the others.
  const Row rows[] = {
      {message_of([] { HARNESS_ASSERT_EQ(0.1 + 0.2, 0.3); }),
       "assertion `left == right` failed\n  left: 0.30000000000000004\n right: 0.3"},
      {message_of([] { HARNESS_ASSERT_EQ(shop::Color::red, shop::Color::green, "paint"); }),
       "assertion `left == right` failed: paint\n  left: red\n right: green"},
      {message_of([] { HARNESS_ASSERT_EQ(std::optional<int>(), std::optional<int>(3)); }),
       "assertion `left == right` failed\n  left: nullopt\n right: 3"},
      {message_of([] { HARNESS_ASSERT_EQ(2, 0, "setup should exit 0"); }),
       "assertion `left == right` failed: setup should exit 0\n  left: 2\n right: 0"},
      {message_of([] { HARNESS_ASSERT_NE(1, 1); }),
       "assertion `left != right` failed\n  left: 1\n right: 1"},
      {message_of([&] { HARNESS_ASSERT_LT(dear, cheap, "prices"); }),
       "assertion `left < right` failed: prices\n  left: 2.50 EUR\n right: 1.00 EUR"},
      {message_of([] { HARNESS_ASSERT_LE(2, 1); }),
       "assertion `left <= right` failed\n  left: 2\n right: 1"},
      {message_of([] { HARNESS_ASSERT_GT(1, 1); }),
       "assertion `left > right` failed\n  left: 1\n right: 1"},
      {message_of([] { HARNESS_ASSERT_GE(1.5, 2.5); }),
       "assertion `left >= right` failed\n  left: 1.5\n right: 2.5"},
      {message_of([&] {
         // One failing check here would put its message in place of "(passed)". The equal operands
         // of LE and GE cover the inclusive bound, as the GT row above covers the strict one.
         HARNESS_ASSERT_NE(1, 2);
         HARNESS_ASSERT_LT(cheap, dear);
         HARNESS_ASSERT_LE(1, 1);
         HARNESS_ASSERT_GT(2, 1);
         HARNESS_ASSERT_GE(1, 1);
       }),
       "(passed)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.message, row.expected);
  }
}

TEST(Checks, NearComparesWithinTheTolerance) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_NEAR(0.1 + 0.2, 0.3, 1e-12); }), "(passed)");
  // inf - inf is NaN, which is not <= 0, so equal values have to be accepted without relying on
  // the difference.
  EXPECT_EQ(message_of([&] { HARNESS_ASSERT_NEAR(inf, inf, 0.0); }), "(passed)");
  // The difference is 0.25, above the tolerance of 0.1.
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_NEAR(1.0, 1.25, 0.1, "ratio"); }),
            "assertion `|left - right| <= tolerance` failed: ratio\n  left: 1\n right: 1.25\n "
            "tolerance: 0.1");
  // NaN is near nothing, itself included, even with an infinite tolerance.
  EXPECT_NE(message_of([&] { HARNESS_ASSERT_NEAR(nan, nan, inf); }), "(passed)");
  // The difference is infinite and so exceeds any finite tolerance.
  EXPECT_NE(message_of([&] { HARNESS_ASSERT_NEAR(inf, 1.0, 1e300); }), "(passed)");
}

void throws_logic() {
  throw std::logic_error("bad order");
}
int returns() {
  return 1;
}

TEST(Checks, ThrowsNamesWhatWasThrownInstead) {
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_THROWS(throws_logic()); }), "(passed)");
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_THROWS_AS(throws_logic(), std::logic_error); }),
            "(passed)");
  // A base class catches its derived ones.
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_THROWS_AS(throws_logic(), std::exception); }),
            "(passed)");
  // The message quotes the source text of the expression, so renaming these helpers changes the
  // expected strings.
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_THROWS(returns()); }),
            "assertion failed: `returns()` did not throw");
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_THROWS_AS(returns(), std::logic_error); }),
            "assertion failed: `returns()` did not throw std::logic_error");
  // logic_error and runtime_error are siblings under std::exception, so neither catches the other;
  // the message gives the thrown type and its what() text.
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_THROWS_AS(throws_logic(), std::runtime_error); }),
            "assertion failed: `throws_logic()` threw std::logic_error: bad order, not "
            "std::runtime_error");
  // An int has no what(), so only its type is named.
  EXPECT_EQ(message_of([] { HARNESS_ASSERT_THROWS_AS(throw 42, std::runtime_error); }),
            "assertion failed: `throw 42` threw int, not std::runtime_error");
}

}  // namespace
}  // namespace harness
