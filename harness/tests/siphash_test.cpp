// The hash behind shuffled orders, and the orders themselves.

#include "siphash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selection.hpp"

namespace harness {
namespace {

std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += static_cast<char>(i);
  }
  return s;
}

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // key bytes 00..0f
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash24, MatchesTheReferenceVectors) {
  // The SipHash paper's published vectors (key 00..0f, message 00..n-1):
  // the first two and the last; 15 bytes from siphash_vectors.py, which
  // checks itself against the published ones.
  const std::pair<std::size_t, std::uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {15, 0xa129ca6149be45e5ULL},
      {63, 0x958a324ceb064572ULL},
  };
  for (auto [len, expected] : vectors) {
    SipHash24 h(kKey0, kKey1);
    h.write(counting_bytes(len));
    EXPECT_EQ(h.finish(), expected) << len;
  }
}

TEST(SipHash24, SplitWritesHashLikeOneWrite) {
  std::string msg = counting_bytes(15);
  SipHash24 h(kKey0, kKey1);
  h.write(msg.substr(0, 3));
  h.write(msg.substr(3, 9));
  h.write(msg.substr(12));
  EXPECT_EQ(h.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash13, MatchesIndependentlyDerivedValues) {
  // Written by siphash_vectors.py beside this file, an independent SipHash-c-d
  // that reproduces the published 2-4 vectors above.
  const std::pair<std::string, std::uint64_t> vectors[] = {
      {"", 0xd1fba762150c532cULL},
      {"a", 0x407448d2b89b1813ULL},
      {"hello world", 0xb1b1f2e707e4ac8aULL},
      {counting_bytes(16), 0x8972188433a5c5b7ULL},
      {"native_deliver_no_target", 0xa97e179c5fe6bb2cULL},
  };
  for (const auto& [msg, expected] : vectors) {
    SipHash13 h(0, 0);
    h.write(msg);
    EXPECT_EQ(h.finish(), expected) << msg;
  }
}

std::vector<SelectedCase> named(const std::vector<std::string>& names) {
  std::vector<SelectedCase> out;
  for (const std::string& n : names) {
    TestCase c;
    c.name = n;
    out.push_back({c});
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<SelectedCase>& cases) {
  std::vector<std::string> out;
  for (const SelectedCase& c : cases) {
    out.emplace_back(c.test.name);
  }
  return out;
}

TEST(Shuffle, OrdersFollowSeedAndNames) {
  // Expected orders written by siphash_vectors.py.
  const std::vector<std::string> names = {"alpha", "bravo",   "charlie", "delta",
                                          "echo",  "foxtrot", "golf"};
  auto cases = named(names);
  EXPECT_EQ(names_hash(cases), 0xa8f0f6c4d8c42ff5ULL);

  auto seed42 = named(names);
  shuffle_cases(seed42, 42);
  EXPECT_EQ(names_of(seed42), (std::vector<std::string>{"foxtrot", "golf", "echo", "alpha",
                                                        "charlie", "bravo", "delta"}));
  auto seed0 = named(names);
  shuffle_cases(seed0, 0);
  EXPECT_EQ(names_of(seed0), (std::vector<std::string>{"bravo", "foxtrot", "alpha", "echo",
                                                       "charlie", "golf", "delta"}));
  // A different selection gives a different names-hash and order.
  const std::vector<std::string> first_six(names.begin(), names.end() - 1);
  auto six = named(first_six);
  shuffle_cases(six, 42);
  EXPECT_EQ(names_of(six),
            (std::vector<std::string>{"foxtrot", "charlie", "delta", "echo", "bravo", "alpha"}));
}

}  // namespace
}  // namespace harness
