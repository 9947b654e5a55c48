/*
 * Validates, repairs and encodes UTF-8. Validation and lossy decoding step through the bytes with
 * the same sequence scanner, so they agree on what is well-formed: text that validates is exactly
 * the text that decoding returns unchanged.
 */
#include "text/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at s[i], or 0 when invalid.
// `valid_prefix` receives how many bytes form the maximal valid prefix of a
// broken sequence (at least 1), so that one U+FFFD replaces exactly those.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& valid_prefix) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  valid_prefix = 1;
  if (b0 < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  // These bounds apply to the second byte only. They are narrowed after E0 and F0 to reject
  // overlong forms, after ED to reject surrogates and after F4 to reject values above U+10FFFF. ED
  // A0 fails because A0 exceeds 9F.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    return 0;  // 80..C1 and F5..FF never start a sequence
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t l = k == 1 ? lo : 0x80;
    const std::uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      return 0;
    }
    // Counts the lead byte plus the continuation bytes accepted so far. E2 82 at the end of input
    // leaves 2, while E0 80 fails at once and leaves 1.
    valid_prefix = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting capacity: one invalid byte becomes three, so the output can outgrow the input.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t len = sequence_length(bytes, i, prefix);
    if (len == 0) {
      out.append(kReplacement);
      // The prefix is at least 1, so the loop always advances. The byte that broke the sequence is
      // not skipped; it is examined next as a possible start.
      i += prefix;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t len = sequence_length(bytes, i, prefix);
    if (len == 0) {
      return false;
    }
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace text
