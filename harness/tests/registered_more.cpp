// The registered cases of a second source file.

#define HARNESS_FILE "registered_more.cpp"

#include "harness/registry.hpp"

HARNESS_CASE(adds_up) {
  HARNESS_ASSERT_EQ(1 + 1, 2);
}
