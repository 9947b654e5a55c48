#pragma once

#include <string>
#include <string_view>

namespace text {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with
// U+FFFD (the Unicode substitution practice). Never fails.
std::string decode_lossy(std::string_view bytes);

// True when bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace text
