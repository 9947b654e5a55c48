/*
 * Walks a byte string one character at a time and finds those that would drive a terminal. The
 * test stops at the first one, while the escaper copies the text and spells them out. Both split
 * with unit_at() and judge with drives(), but escaping lets line feed and tab through where the
 * test leaves that to its caller.
 */
#include "terminal_text.hpp"

#include <cstdint>
#include <cstdio>

#include "text/utf8.hpp"

namespace pelm {
namespace {

bool is_terminal_control(char32_t c, bool allow_layout) {
  if (allow_layout && (c == '\n' || c == '\t')) {
    return false;
  }
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// One character of `bytes` at `i`: its code point and its length, or, for a
// byte that starts no well-formed UTF-8 sequence, that byte with length 1 and
// `lone` set.
struct Unit {
  char32_t c;
  std::size_t length;
  bool lone;
};

Unit unit_at(std::string_view bytes, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(bytes[i]);
  if (b0 < 0x80) {
    return {b0, 1, false};
  }
  const std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  // Decoding whole sequences keeps a continuation byte from being judged alone: C4 9B is the
  // letter U+011B, while a 9B by itself counts as a control.
  if (length == 0 || i + length > bytes.size() || !text::is_valid_utf8(bytes.substr(i, length))) {
    return {b0, 1, true};
  }
  char32_t c = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    // Each further byte adds six bits: E2 80 AE gives 0x2, 0x80, then 0x202E.
    c = (c << 6) | (static_cast<std::uint8_t>(bytes[i + k]) & 0x3F);
  }
  return {c, length, false};
}

bool drives(const Unit& u, bool allow_layout) {
  return u.lone ? (u.c >= 0x80 && u.c <= 0x9F) : is_terminal_control(u.c, allow_layout);
}

}  // namespace

bool drives_terminal(std::string_view bytes, bool allow_layout) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Unit u = unit_at(bytes, i);
    if (drives(u, allow_layout)) {
      return true;
    }
    i += u.length;
  }
  return false;
}

std::string escaped_for_terminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Unit u = unit_at(bytes, i);
    if (drives(u, true)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, u.lone ? "\\x{%x}" : "\\u{%x}", static_cast<unsigned>(u.c));
      out += buf;
    } else {
      out.append(bytes.substr(i, u.length));
    }
    i += u.length;
  }
  return out;
}

}  // namespace pelm
