#pragma once

// Test support (PELM_TEST_OTHER_BIN names another pelm to test instead of
// the one built here): a private home for one test (HOME, USERPROFILE and VESK_HOME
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

// One message as a listener frames it (see pelm/src/message.hpp).
struct Frame {
  std::string from;
  std::string body;
  bool operator==(const Frame&) const = default;
};

// The frames of a listener's whole output. Output that is not a sequence of
// whole, well-formed frames (header, exactly the counted bytes, the end line
// with the header's token) fails the test.
// With `cut_tail`, the output of a killed listener: a last frame cut short
// is left out instead.
std::vector<Frame> frames(const std::string& out, bool cut_tail = false);

// The frames as "__REPLY_TO__:FROM\n" and the body, plus a line feed when
// the body lacks one: short expectations for tests about what was delivered.
std::string plain(const std::string& out, bool cut_tail = false);

// A running pelm process (a `pelm poll ...` listener, mostly) whose stdout
// and stderr are read into buffers on threads of their own; `input`, when
// given, is written to its stdin on a third thread, then stdin is closed.
class Listener {
 public:
  explicit Listener(platform::Child child, std::optional<std::string> input = std::nullopt);
  ~Listener();

  // Waits until the collected stdout contains `text`; false after `limit`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 5000ms);
  // Waits until stdout contains `count` occurrences of `text`.
  bool wait_for_count(const std::string& text, std::size_t count,
                      std::chrono::milliseconds limit = 10000ms);
  std::string output();
  // What it wrote to stderr so far.
  std::string errors();
  // Waits until stderr contains `text`; false after `limit`.
  bool wait_for_error(const std::string& text, std::chrono::milliseconds limit = 5000ms);
  // Exit status once ended (waits at most `limit`), else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 5000ms);
  bool running();
  platform::Child& child() { return child_; }
  void kill_and_reap();

 private:
  void join_threads();

  platform::Child child_;
  std::thread reader_;
  std::thread err_reader_;
  std::thread writer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::string err_;
  bool eof_ = false;
  std::optional<int> exit_code_;
};

// How long a run of pelm may take before a test gives up on it, kills it and
// fails: a command that waits forever fails its test fast and says so.
inline constexpr auto kRunLimit = 30s;

class PelmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs pelm to its end with `input` on stdin (none: end of input at once).
  // A run that has not ended after kRunLimit is killed and fails the test.
  CliRun pelm(std::vector<std::string> args, std::optional<std::string> input = std::nullopt);
  // The same for any command (pelm with more environment, or a wrapper).
  CliRun run(platform::Command cmd, std::optional<std::string> input = std::nullopt);
  // Starts pelm with stdout and stderr piped and collected, and `input`, when
  // given, on its stdin (else no stdin).
  std::unique_ptr<Listener> start(std::vector<std::string> args);
  std::unique_ptr<Listener> start(platform::Command cmd,
                                  std::optional<std::string> input = std::nullopt);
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
