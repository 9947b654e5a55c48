/*
 * Computes a CRC-32 eight bytes at a time from lookup tables built at compile time, then finishes
 * the tail one byte at a time.
 */
#include "checksum.hpp"

#include <array>

namespace pelm {
namespace {

// Slicing by 8: table k maps a byte to its CRC contribution k bytes ahead,
// so that eight bytes are folded in per step.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    t[0][n] = c;
  }
  // Each entry extends the one in the table before by a zero byte, so t[0] must be complete before
  // this loop starts.
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (std::size_t k = 1; k < 8; ++k) {
      t[k][n] = t[0][t[k - 1][n] & 0xffu] ^ (t[k - 1][n] >> 8);
    }
  }
  return t;
}

constexpr Tables kTables = make_tables();

std::uint32_t byte_at(const unsigned char* p, std::size_t i) {
  return p[i];
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::uint32_t c = 0xffffffffu;
  for (; n >= 8; p += 8, n -= 8) {
    // Assembled lowest byte first, whatever the host's byte order; byte 0 uses table 7 because
    // seven bytes follow it in the step.
    const std::uint32_t low =
        c ^ (byte_at(p, 0) | byte_at(p, 1) << 8 | byte_at(p, 2) << 16 | byte_at(p, 3) << 24);
    c = kTables[7][low & 0xffu] ^ kTables[6][(low >> 8) & 0xffu] ^ kTables[5][(low >> 16) & 0xffu] ^
        kTables[4][low >> 24] ^ kTables[3][byte_at(p, 4)] ^ kTables[2][byte_at(p, 5)] ^
        kTables[1][byte_at(p, 6)] ^ kTables[0][byte_at(p, 7)];
  }
  for (; n > 0; ++p, --n) {
    c = kTables[0][(c ^ *p) & 0xffu] ^ (c >> 8);
  }
  // Empty input skips both loops and yields 0.
  return c ^ 0xffffffffu;
}

}  // namespace pelm
