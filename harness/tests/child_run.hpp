#pragma once

// A suite run as a child process by the harness's tests, and a temporary
// directory of a test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

// The variables the harness reads (its own and a test runner's), none of
// which a suite that a test runs inherits.
inline constexpr const char* kHarnessVariables[] = {
    "HARNESS_TEST_THREADS",
    "HARNESS_NOCAPTURE",
    "HARNESS_UNSTABLE",
    "HARNESS_SHUFFLE",
    "HARNESS_SHUFFLE_SEED",
    "HARNESS_BACKTRACE",
    "HARNESS_TIME_UNIT",
    "HARNESS_TIME_INTEGRATION",
    "HARNESS_TIME_DOCTEST",
    "TERM",
    "NO_COLOR",
    "XML_OUTPUT_FILE",
    "TEST_TOTAL_SHARDS",
    "TEST_SHARD_INDEX",
    "GTEST_TOTAL_SHARDS",
    "GTEST_SHARD_INDEX",
    "TESTBRIDGE_TEST_ONLY",
    "TEST_SHARD_STATUS_FILE",
    "TEST_PREMATURE_EXIT_FILE",
};

// `program` with `args`, none of kHarnessVariables inherited and `env` set.
inline platform::Command child_command(const char* program, std::vector<std::string> args,
                                       std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  for (const char* name : kHarnessVariables) {
    cmd.env.push_back({name, std::nullopt});
  }
  for (auto& change : env) {
    cmd.env.emplace_back(std::move(change.first), std::move(change.second));
  }
  return cmd;
}

// The names of the result lines "test NAME ... " of a report, in order.
inline std::vector<std::string> reported_names(const std::string& out) {
  std::vector<std::string> names;
  const std::regex re("test (\\w+) \\.\\.\\. ");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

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
