#pragma once

// Which cases a run or a listing takes, and in which order they run.

#include <cstdint>
#include <span>
#include <vector>

#include "harness/harness.hpp"
#include "options.hpp"

namespace harness {

// A copy of the registry entry whose ignore mark is the one after ignore
// handling.
struct SelectedCase {
  TestCase test;
};

// Filters, skips, expected-failure exclusion and ignore handling; the
// selection is ordered by name (byte order), cases of equal names in
// registry order. A run with a shard then keeps that shard's share.
std::vector<SelectedCase> select_cases(const RunOptions& options, std::span<const TestCase> cases);

// The 64-bit hash of the ordered list of names that, with the seed, fixes the
// shuffled order.
std::uint64_t names_hash(std::span<const SelectedCase> cases);

// Reorders cases as the seed and the names-hash of the list dictate.
void shuffle_cases(std::vector<SelectedCase>& cases, std::uint64_t seed);

}  // namespace harness
