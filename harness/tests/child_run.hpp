#pragma once

// A suite run as a child process by the harness's tests, and a temporary
// directory of a test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

struct Ran {
  int code = -2;
  std::string out;
  std::string err;
};

// Runs cmd to its end, its output captured.
inline Ran run_child(const platform::Command& cmd) {
  auto result = platform::run_captured(cmd, std::nullopt);
  EXPECT_TRUE(result.ok());
  Ran r;
  if (result.ok()) {
    r.code = result.value().status.code();
    r.out = result.value().out;
    r.err = result.value().err;
  }
  return r;
}

// A directory made in the temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = platform::temp_dir() / ("harness-test-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
