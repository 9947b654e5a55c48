/*
 * Builds the quoted form in two stages: the input is first made well-formed UTF-8, then walked one
 * code point at a time, each being either escaped or copied through. That order matters, because
 * the decoder here takes the sequence length from the lead byte alone and does no bounds or
 * continuation checks.
 */
#include "text/quoted.hpp"

#include <cstdint>
#include <cstdio>

#include "text/utf8.hpp"

namespace text {
namespace {

// Characters shown as \u{...}: controls, line and paragraph separators, and
// the invisible format characters (which would otherwise hide in a message).
bool is_non_printing(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;
  }
  switch (c) {
    case 0xAD:
    case 0x61C:
    case 0x6DD:
    case 0x70F:
    case 0x180E:
    case 0xFEFF:
      return true;
    default:
      break;
  }
  return (c >= 0x600 && c <= 0x605) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

// Next code point of well-formed UTF-8 at s[i]; advances i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // Keeps the lead byte's payload bits; each continuation byte then shifts in six more. E2 82 AC
  // goes 0x2, 0x82, 0x20AC.
  char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  }
  i += len;
  return cp;
}

}  // namespace

std::string quoted(std::string_view utf8) {
  const std::string s = is_valid_utf8(utf8) ? std::string(utf8) : decode_lossy(utf8);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(s, i);
    switch (c) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (is_non_printing(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          // Copies the original bytes instead of re-encoding c; next_code_point has already moved
          // i past them.
          out.append(s, start, i - start);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace text
