#pragma once

// Text that reaches a terminal without driving it: the characters a
// terminal takes as commands (they move the cursor, erase lines, switch
// modes, or reverse the order in which text is shown) made visible.

#include <string>
#include <string_view>

namespace pelm {

// True when `bytes` holds a character that drives a terminal: a C0 control
// other than line feed and tab, DEL, a C1 control (U+0080-U+009F, or a lone
// byte 0x80-0x9F, which an 8-bit terminal takes for one), or a bidirectional
// embedding, override or isolate (U+202A-U+202E, U+2066-U+2069).
// `allow_layout` lets line feed and tab pass; otherwise they count too.
bool drives_terminal(std::string_view bytes, bool allow_layout);

// `bytes` with each such character (line feed and tab excepted) written as
// \u{HEX} (a lone byte as \x{HEX}); everything else is kept as it is.
std::string escaped_for_terminal(std::string_view bytes);

}  // namespace pelm
