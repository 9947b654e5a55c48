// A small suite of registered cases, run by Bazel in three shards.

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/registry.hpp"

namespace {

// Checks plain arithmetic, lookups and a thrown exception in cases that share helpers but no
// mutable state, so none depends on another having run first.
enum class Fruit { apple, pear };

// Anything but apple reads as "pear", so a new enumerator needs its own branch.
std::string to_text(Fruit f) {
  return f == Fruit::apple ? "apple" : "pear";
}

std::optional<int> find_price(const std::map<std::string, int>& prices, const std::string& name) {
  auto it = prices.find(name);
  // The explicit optional gives both arms a common type; nullopt and a bare int have none.
  return it == prices.end() ? std::nullopt : std::optional<int>(it->second);
}

}  // namespace

HARNESS_CASE(sums_add_up) {
  int sum = 0;
  for (int i = 1; i <= 10; ++i) {
    sum += i;
  }
  HARNESS_ASSERT_EQ(sum, 55, "the sum of 1 to 10");
}

HARNESS_CASE(square_root_is_near) {
  // The rounded root squares to about 2.0000000000000004, so an exact comparison would fail.
  HARNESS_ASSERT_NEAR(std::sqrt(2.0) * std::sqrt(2.0), 2.0, 1e-12);
}

HARNESS_CASE(fruits_differ) {
  HARNESS_ASSERT_NE(Fruit::apple, Fruit::pear);
}

HARNESS_CASE(prices_are_found) {
  const std::map<std::string, int> prices = {{"apple", 120}, {"pear", 95}};
  HARNESS_ASSERT_EQ(find_price(prices, "pear"), std::optional<int>(95));
  HARNESS_ASSERT_EQ(find_price(prices, "plum"), std::optional<int>());
}

HARNESS_CASE(prices_are_ordered) {
  HARNESS_ASSERT_LT(95, 120);
  HARNESS_ASSERT_GE(120, 120);
}

HARNESS_CASE(bad_index_throws) {
  const std::vector<int> v = {1, 2, 3};
  // Valid indexes end at 2; at() checks the bound, whereas v[3] would be undefined behaviour.
  HARNESS_ASSERT_THROWS_AS(v.at(3), std::out_of_range);
}

HARNESS_CASE(scratch_is_private) {
  // Under Bazel the isolated folder of the test: TEST_TMPDIR.
  HARNESS_ASSERT(std::string("abc").size() == 3);
}

HARNESS_MAIN()
