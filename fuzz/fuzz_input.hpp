#pragma once

// What the fuzz targets share: the input as text, cut into fields, and the
// check that stops the run (libFuzzer then keeps the input) when a property
// does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::fuzz::fail(#cond, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text cut at every NUL byte: "a\0b" gives "a" and "b", "" gives one
// empty field.
inline std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t cut = text.find('\0');
    out.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) {
      return out;
    }
    text.remove_prefix(cut + 1);
  }
}

// The index-th field, or an empty one past the end.
inline std::string_view field(const std::vector<std::string_view>& all, std::size_t index) {
  return index < all.size() ? all[index] : std::string_view();
}

}  // namespace fuzz
