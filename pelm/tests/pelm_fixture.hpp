#pragma once

// Test support: a private home for one test (HOME, USERPROFILE and VESK_HOME
// point into it; PELM_SESSION_ID is removed unless a test sets it), runs of
// the real pelm binary, and background listeners whose output is collected
// on a thread. Everything a test starts is stopped and reaped, and the home
// is removed, when the fixture ends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace pelm_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

// A `pelm poll ...` process whose stdout is read into a buffer.
class Listener {
 public:
  Listener(platform::Child child);
  ~Listener();

  // Waits until the collected stdout contains `text`; false after `limit`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 5000ms);
  // Waits until stdout contains `count` occurrences of `text`.
  bool wait_for_count(const std::string& text, std::size_t count,
                      std::chrono::milliseconds limit = 10000ms);
  std::string output();
  // Exit status once ended (waits at most `limit`), else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 5000ms);
  bool running();
  platform::Child& child() { return child_; }
  void kill_and_reap();

 private:
  platform::Child child_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool eof_ = false;
  std::optional<int> exit_code_;
};

class PelmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs pelm to its end with `input` on stdin (none: end of input at once).
  CliRun pelm(std::vector<std::string> args, std::optional<std::string> input = std::nullopt);
  // Starts pelm with stdout and stderr piped (stderr is discarded).
  std::unique_ptr<Listener> start(std::vector<std::string> args);
  platform::Command command(std::vector<std::string> args);

  fs::path home() const { return home_; }
  fs::path vesk() const { return home_ / ".vesk"; }
  fs::path perch_dir(const std::string& id) const { return vesk() / "pelmery" / id; }
  std::vector<std::string> files_in(const fs::path& dir) const;
  void write_file(const fs::path& path, const std::string& bytes) const;
  std::string read_file(const fs::path& path) const;

  // Sets PELM_SESSION_ID for later runs (nothing: removed).
  void set_session(std::optional<std::string> id) { session_ = std::move(id); }

 private:
  fs::path home_;
  std::optional<std::string> session_;
  std::vector<std::string> started_ids_;
};

}  // namespace pelm_test
