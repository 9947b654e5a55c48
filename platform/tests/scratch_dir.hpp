#pragma once

// A fresh directory under the temporary directory for one test, removed with
// its content when the test ends.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/temp_dir.hpp"

namespace platform::test {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = temp_dir() / ("platform_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directory(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::test
