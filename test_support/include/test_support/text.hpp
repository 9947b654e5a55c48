#pragma once

// Text checks shared by the project's tests.

#include <cstddef>
#include <string_view>

namespace test_support {

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// How many times `part` (not empty) starts in `text`, overlapping starts included.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + 1)) {
    ++n;
  }
  return n;
}

}  // namespace test_support
