#pragma once

// Files that a program under test wrote, as the tests look at them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// All bytes of `file`; empty when it is missing or cannot be read, which the
// check that follows shows. Unlike platform::read_file it takes any file,
// whoever owns it and whatever its mode.
inline std::string read_or_empty(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace test_support
