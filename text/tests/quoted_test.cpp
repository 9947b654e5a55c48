/*
 * Runs a table of inputs through the quoting function and compares exact output, covering escapes,
 * printable multibyte text and an invalid byte.
 */
#include <gtest/gtest.h>

#include "text/quoted.hpp"

namespace {

TEST(Quoted, EscapesAsSpecified) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"REAL_MESSAGE\n", "\"REAL_MESSAGE\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"tab\there\r\n", "\"tab\\there\\r\\n\""},
      {"back\\slash \"q\" 'single'", "\"back\\\\slash \\\"q\\\" 'single'\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {"zero\xE2\x80\x8Bwidth", "\"zero\\u{200b}width\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // Streaming the input identifies the failing row, since all rows share one loop.
    EXPECT_EQ(text::quoted(c.in), c.want) << c.in;
  }
}

}  // namespace
