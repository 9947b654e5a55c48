#include "selection.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "siphash.hpp"

namespace harness {

namespace {

bool matches(std::string_view name, const std::string& pattern, bool exact) {
  return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  for (const std::string& p : patterns) {
    if (matches(name, p, exact)) {
      return true;
    }
  }
  return false;
}

// Every selected case lands in exactly one of the shards, the same one for
// the same selection: shard i takes positions i, i + total, ... of the
// ordered selection, so that the shards' sizes differ by one at most.
void keep_shard(std::vector<SelectedCase>& cases, const Shard& shard) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i % shard.total == shard.index) {
      cases[kept++] = cases[i];
    }
  }
  cases.resize(kept);
}

}  // namespace

std::vector<SelectedCase> select_cases(const RunOptions& options, std::span<const TestCase> cases) {
  std::vector<SelectedCase> out;
  out.reserve(cases.size());
  for (const TestCase& tc : cases) {
    if (!options.filters.empty() && !matches_any(tc.name, options.filters, options.exact)) {
      continue;
    }
    if (matches_any(tc.name, options.skips, options.exact)) {
      continue;
    }
    if (options.exclude_should_fail && tc.should_fail != ShouldFail::No) {
      continue;
    }
    switch (options.ignore) {
      case IgnoreMode::Normal:
        out.push_back({tc});
        break;
      case IgnoreMode::Include:
        out.push_back({tc});
        out.back().test.ignore = false;
        break;
      case IgnoreMode::Only:
        if (tc.ignore) {
          out.push_back({tc});
          out.back().test.ignore = false;
        }
        break;
    }
  }
  // The order by name that the help text promises, whatever the order of
  // the suite's table; cases of the same name keep their table order. A
  // sorted table (the usual case) is left as it is.
  const auto by_name = [](const SelectedCase& a, const SelectedCase& b) {
    return a.test.name < b.test.name;
  };
  if (!std::is_sorted(out.begin(), out.end(), by_name)) {
    std::stable_sort(out.begin(), out.end(), by_name);
  }
  if (options.shard && !options.list) {
    keep_shard(out, *options.shard);
  }
  return out;
}

std::uint64_t names_hash(std::span<const SelectedCase> cases) {
  // The count, then every name followed by a 0xff byte that no UTF-8 text
  // contains, so that both the names and their boundaries count.
  SipHash13 h(0, 0);
  h.write_u64_le(cases.size());
  for (const SelectedCase& c : cases) {
    h.write(c.test.name);
    h.write(std::string_view("\xff", 1));
  }
  return h.finish();
}

void shuffle_cases(std::vector<SelectedCase>& cases, std::uint64_t seed) {
  const std::uint64_t hash = names_hash(cases);
  std::uint64_t state = seed;
  const std::size_t n = cases.size();
  for (std::size_t i = 0; i < n; ++i) {
    SipHash13 h(0, 0);
    h.write_u64_le(state);
    h.write_u64_le(hash);
    state = h.finish();
    std::size_t j = i + static_cast<std::size_t>(state % (n - i));
    std::swap(cases[i], cases[j]);
  }
}

}  // namespace harness
