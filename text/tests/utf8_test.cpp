/*
 * Checks lossy decoding and validation together from one table of byte sequences, then checks
 * encoding with one code point for each UTF-8 length.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/utf8.hpp"

namespace {

// A std::string, not a character pointer, so that R + R concatenates in the table.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct DecodeCase {
  const char* label;
  std::string in;
  std::string want;
};

// Adds nothing to the base class, which supplies GetParam(); each table row runs as its own test.
class DecodeLossy : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLossy, ReplacesEachMaximalInvalidSubsequence) {
  const auto& c = GetParam();
  EXPECT_EQ(text::decode_lossy(c.in), c.want) << c.label;
  // Needs no separate column for validity: a replacement always changes the text, so a row whose
  // input equals its expected output must be valid. A row added with a literal U+FFFD in its input
  // still fits, as that is valid UTF-8.
  EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.want) << c.label;
}

// The substitution table of the Unicode standard (maximal subparts), plus the
// cases the suite meets in practice.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeLossy,
    ::testing::Values(
        DecodeCase{"ascii", "hello", "hello"}, DecodeCase{"empty", "", ""},
        DecodeCase{"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        DecodeCase{"FF FE", "\xFF\xFE", R + R},
        DecodeCase{"marker between invalid bytes", "\xFFSENT:recvr\xFE", R + "SENT:recvr" + R},
        DecodeCase{"lone continuation", "a\x80z", "a" + R + "z"},
        DecodeCase{"overlong C0 AF", "\xC0\xAF", R + R},
        DecodeCase{"overlong E0 80 AF", "\xE0\x80\xAF", R + R + R},
        DecodeCase{"overlong F0 80 80 AF", "\xF0\x80\x80\xAF", R + R + R + R},
        DecodeCase{"surrogate ED A0 80", "\xED\xA0\x80", R + R + R},
        DecodeCase{"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        DecodeCase{"F5 lead", "\xF5\x80", R + R},
        DecodeCase{"truncated 3-byte at end", "a\xE2\x82", "a" + R},
        DecodeCase{"truncated 4-byte then ascii", "\xF0\x9F\x98z", R + "z"},
        DecodeCase{"truncated 2-byte then lead", "\xC3\xC3\xA9", R + "\xC3\xA9"},
        // The standard's worked example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
        DecodeCase{"unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" + R + R + R + "b" + R + "c" + R + R + "d"}));

TEST(AppendUtf8, EncodesEveryLength) {
  std::string s;
  // The four calls produce one, two, three and four bytes. They share one string, so the final
  // comparison also shows that each call appends and keeps what was there.
  text::append_utf8(s, U'A');
  text::append_utf8(s, U'\u00e9');
  text::append_utf8(s, U'\u20ac');
  text::append_utf8(s, U'\U0001F600');
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
