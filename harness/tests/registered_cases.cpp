// A suite of registered cases (with registered_more.cpp): each failing case
// fails a check on a value of another kind, or ends by an exception.

#define HARNESS_FILE "registered_cases.cpp"

#include <optional>
#include <stdexcept>
#include <string>

#include "harness/registry.hpp"

namespace shop {
enum class Color { red, green };
std::string to_text(Color c) {
  return c == Color::red ? "red" : "green";
}
}  // namespace shop

HARNESS_CASE(zeta_doubles_differ) {
  HARNESS_ASSERT_EQ(0.1 + 0.2, 0.3);
}

HARNESS_CASE(colors_differ) {
  HARNESS_ASSERT_EQ(shop::Color::red, shop::Color::green, "paint");
}

HARNESS_CASE(optional_is_empty) {
  HARNESS_ASSERT_EQ(std::optional<int>(), std::optional<int>(7));
}

HARNESS_CASE(throws_uncaught) {
  throw std::runtime_error("boom");
}

HARNESS_CASE(ignored_one, .ignore = true, .ignore_message = "slow") {}

HARNESS_MAIN()
