#pragma once

// The case table a suite hands to run(), checked before anything runs.

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "harness/harness.hpp"

namespace harness {

// Two entries of one name (a name selects one case: --exact, the report,
// CTest's test per case), the earlier of the table first; nothing when every
// name is its own. With cases sorted by name, the first adjacent pair.
std::optional<std::pair<const TestCase*, const TestCase*>> cases_of_one_name(
    std::span<const TestCase> cases);

// Why the table cannot be run, or nothing: an entry with no function to
// call, or two entries of one name.
std::optional<std::string> case_table_error(std::span<const TestCase> cases);

}  // namespace harness
