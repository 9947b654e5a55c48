// Compiled by no_text_form.cmake, never built: a checked value whose type has
// neither to_text nor operator<< must be refused with one error naming it.

#include "harness/check.hpp"

namespace shop {
enum class Color { red, green };
}

void compare_colors() {
  HARNESS_ASSERT_EQ(shop::Color::red, shop::Color::green);
}
