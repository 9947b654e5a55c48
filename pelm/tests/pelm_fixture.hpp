#pragma once

// Test support (PELM_TEST_OTHER_BIN names another pelm to test instead of
// the one built here): a private home for one test (HOME, USERPROFILE and VESK_HOME
// point into it; PELM_SESSION_ID is removed unless a test sets it), runs of
// the real pelm binary, and background listeners whose output is collected
// on a thread. Everything a test starts is stopped and reaped, and the home
// is removed, when the fixture ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "test_support/background.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"
#include "test_support/text.hpp"

namespace pelm_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::contains;
using test_support::eventually;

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

// A running pelm process (a `pelm poll ...` listener, mostly), its output
// collected; it is killed and reaped when the test lets go of it.
using test_support::Background;
// What a program under test wrote (a missing file reads as empty).
using test_support::read_or_empty;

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
  std::unique_ptr<Background> start(std::vector<std::string> args);
  std::unique_ptr<Background> start(platform::Command cmd,
                                    std::optional<std::string> input = std::nullopt);
  platform::Command command(std::vector<std::string> args);
  // Waits until `pelm list` shows every id in `ids` online; false after `limit`.
  bool wait_online(const std::vector<std::string>& ids, std::chrono::milliseconds limit = 30s);
  // Delivers `count` messages from "s" to `id`, each "#N#" and `filler`
  // dots: a batch that overflows a pipe whose reader stalls.
  bool deliver_batch(const std::string& id, int count, std::size_t filler);
  // Starts a process that is no listener holding byte `byte` of the lock
  // file `lock` (0: the listener byte, 1: the guard; see
  // pelm/src/registry.hpp) until the test lets go of it; nothing (and a
  // failed test) when it could not take it.
  std::unique_ptr<Background> hold_lock(const fs::path& lock, int byte);
  // Starts `pelm poll ID` with only its stdout (piped) connected.
  platform::Result<platform::Child> start_bare_poll(const std::string& id);

  fs::path home() const { return home_; }
  fs::path vesk() const { return home_ / ".vesk"; }
  fs::path perch_dir(const std::string& id) const { return vesk() / "pelmery" / id; }
  std::vector<std::string> files_in(const fs::path& dir) const;
  // Where a clean-up moves perch `id` out of the pelmery (`tag`: its pid and
  // count), its folder made (owner-only) when missing.
  fs::path leftover_dir(const std::string& id, const std::string& tag = "4242-0") const;
  // The folders that clean-ups left: in .removed/ and, where earlier versions
  // of pelm put them, in the pelmery itself (`.removed-ID-*`).
  std::vector<std::string> leftovers() const;
  // The entries of the pelmery but its (permanent) leftovers folder.
  std::vector<std::string> pelmery_entries() const;
  void write_file(const fs::path& path, const std::string& bytes) const;

  // Sets PELM_SESSION_ID for later runs (nothing: removed).
  void set_session(std::optional<std::string> id) { session_ = std::move(id); }

 private:
  fs::path home_;
  std::optional<std::string> session_;
  std::vector<std::string> started_ids_;
};

}  // namespace pelm_test
