// The seeded case shuffle and its SipHash: keys and case lists.
//
// Input: 16 bytes of keys (the first eight also the shuffle seed), then the
// case names, NUL-separated.
//
// Properties: the shuffled list is a permutation of the input list, and the
// same seed gives the same order; SipHash gives one hash for the same bytes
// however they are split between writes.

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "fuzz_input.hpp"
#include "selection.hpp"
#include "siphash.hpp"

namespace {

std::uint64_t word(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  if (bytes.size() >= at + 8) {
    std::memcpy(&v, bytes.data() + at, 8);
  }
  return v;
}

std::vector<std::uint32_t> order(std::vector<harness::SelectedCase> cases, std::uint64_t seed) {
  harness::shuffle_cases(cases, seed);
  std::vector<std::uint32_t> out;
  for (const auto& c : cases) {
    out.push_back(c.test.start_line);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);
  const std::uint64_t k0 = word(in, 0), k1 = word(in, 8);
  const std::string_view rest = in.substr(std::min<std::size_t>(16, in.size()));

  harness::SipHash13 whole(k0, k1), split(k0, k1);
  whole.write(rest);
  const std::size_t cut = rest.empty() ? 0 : k1 % (rest.size() + 1);
  split.write(rest.substr(0, cut));
  split.write(rest.substr(cut));
  FUZZ_CHECK(whole.finish() == split.finish());

  std::vector<harness::SelectedCase> cases;
  if (!rest.empty()) {
    for (std::string_view name : fuzz::fields(rest)) {
      harness::SelectedCase c;
      c.test.name = name;
      c.test.start_line = static_cast<std::uint32_t>(cases.size());  // identifies the entry
      cases.push_back(c);
    }
  }
  const auto first = order(cases, k0);
  FUZZ_CHECK(first == order(cases, k0));
  auto sorted = first;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint32_t> identity(cases.size());
  std::iota(identity.begin(), identity.end(), 0u);
  FUZZ_CHECK(sorted == identity);
  return 0;
}
