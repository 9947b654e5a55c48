// UTF-8 lossy decoding and the quoted form of a text: arbitrary bytes.
//
// Properties: the decoding is valid UTF-8 (as an independent JSON encoder
// judges it); valid input comes out unchanged; each maximal subpart of an
// ill-formed sequence becomes exactly one U+FFFD (checked against a decoder
// written from the table of well-formed byte sequences); the quoted form is
// valid UTF-8 in double quotes and holds no raw control character.

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_input.hpp"
#include "text/quoted.hpp"
#include "text/utf8.hpp"

namespace {

// Well-formed UTF-8 byte sequences: the range of each byte, by lead byte.
struct Form {
  int length;
  std::array<std::uint8_t, 4> lo, hi;
};
constexpr std::array<Form, 9> kForms{{
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
}};

std::string reference_decode(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    int matched = 0;  // bytes of the longest well-formed prefix at i
    bool whole = false;
    for (const Form& f : kForms) {
      int k = 0;
      while (k < f.length && i + k < in.size() && static_cast<std::uint8_t>(in[i + k]) >= f.lo[k] &&
             static_cast<std::uint8_t>(in[i + k]) <= f.hi[k]) {
        ++k;
      }
      if (k > matched) {
        matched = k;
        whole = k == f.length;
      }
    }
    if (whole) {
      out.append(in.substr(i, matched));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += std::max(matched, 1);
  }
  return out;
}

bool valid_per_json(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);
  const bool valid = valid_per_json(std::string(in));
  FUZZ_CHECK(text::is_valid_utf8(in) == valid);

  const std::string decoded = text::decode_lossy(in);
  FUZZ_CHECK(valid_per_json(decoded));
  FUZZ_CHECK(!valid || decoded == in);
  FUZZ_CHECK(decoded == reference_decode(in));

  const std::string q = text::quoted(in);
  FUZZ_CHECK(valid_per_json(q));
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  for (std::size_t i = 0; i < q.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(q[i]);
    FUZZ_CHECK(b >= 0x20 && b != 0x7F);
    // C1 controls, U+0080..U+009F: C2 80..C2 9F.
    FUZZ_CHECK(!(b == 0xC2 && i + 1 < q.size() && static_cast<std::uint8_t>(q[i + 1]) <= 0x9F));
  }
  return 0;
}
