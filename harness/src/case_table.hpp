#pragma once

// The case table a suite hands to run(), checked before anything runs.

#include <optional>
#include <span>
#include <string>

#include "harness/harness.hpp"

namespace harness {

// Why the table cannot be run, or nothing: an entry with no function to
// call, or two entries of one name (a name selects one case: --exact, the
// report, CTest's test per case).
std::optional<std::string> case_table_error(std::span<const TestCase> cases);

}  // namespace harness
