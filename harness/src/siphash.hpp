/*
 * Hashes a byte stream to 64 bits. Bytes gather in a little-endian word, each full word is mixed
 * into the four state words, and finishing folds in the remainder with the length. How the input
 * is split between writes does not change the result.
 */
#pragma once

// SipHash with the round counts as parameters: SipHash<2, 4> is the
// reference SipHash-2-4, SipHash<1, 3> the variant used to shuffle cases.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace harness {

template <int CompressionRounds, int FinalizationRounds>
class SipHash {
 public:
  SipHash(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::string_view bytes) {
    for (char ch : bytes) {
      // The cast through unsigned char keeps a byte such as 0xff from sign-extending over the
      // higher bytes of the word.
      tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(ch)) << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }

  void write_u64_le(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) {
      b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    write(std::string_view(b, 8));
  }

  std::uint64_t finish() const {
    // Works on a copy, so the object can take more input afterwards.
    SipHash s = *this;
    // At most seven bytes wait in the tail, so the top byte is free for the length modulo 256:
    // after 9 bytes it holds 9, with the ninth byte lowest.
    std::uint64_t b = (static_cast<std::uint64_t>(s.length_ & 0xff) << 56) | s.tail_;
    s.compress(b);
    s.v2_ ^= 0xff;
    for (int i = 0; i < FinalizationRounds; ++i) {
      s.round();
    }
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < CompressionRounds; ++i) {
      round();
    }
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t length_ = 0;
};

using SipHash13 = SipHash<1, 3>;
using SipHash24 = SipHash<2, 4>;

}  // namespace harness
