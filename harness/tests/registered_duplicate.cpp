// A case named as one of registered_more.cpp: the program must refuse to run.

#define HARNESS_FILE "registered_duplicate.cpp"

#include "harness/registry.hpp"

HARNESS_CASE(adds_up) {}

HARNESS_MAIN()
