/*
 * Reads a test runner's environment variables into a TestProtocol and looks after the marker files
 * they may name. The shard pair is validated first, and its error ends the reading; the other
 * variables are optional strings. start_test_protocol creates the files and records the
 * premature-exit path in a global guarded by a mutex. That path is the shared state through which
 * end_test_protocol, or the exit handler, later finds the file to remove.
 */
#include "test_protocol.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <variant>

#include "platform/sys_error.hpp"

namespace harness {

namespace {

// A shard pair of one naming (TEST_ or GTEST_), or nothing when neither of
// the two is set.
Setting<std::optional<Shard>> read_shard(const EnvLookup& env, const std::string& prefix) {
  const std::string total_name = prefix + "TOTAL_SHARDS";
  const std::string index_name = prefix + "SHARD_INDEX";
  const std::optional<std::string> total_text = env(total_name);
  const std::optional<std::string> index_text = env(index_name);
  if (!total_text && !index_text) {
    return std::optional<Shard>();
  }
  if (!total_text || !index_text) {
    const std::string& set = total_text ? total_name : index_name;
    const std::string& unset = total_text ? index_name : total_name;
    return set + " is set but " + unset + " is not";
  }
  const auto total = parse_u64(*total_text);
  // The variant check comes first, so std::get never runs on the error text; a total of 0 parses
  // but is refused, as no index could be below it.
  if (!std::holds_alternative<std::uint64_t>(total) || std::get<std::uint64_t>(total) == 0) {
    return total_name + " must be a number > 0 (was '" + *total_text + "')";
  }
  const auto index = parse_u64(*index_text);
  // Indexes count from 0: with a total of 3, indexes 0 to 2 pass and 3 is refused.
  if (!std::holds_alternative<std::uint64_t>(index) ||
      std::get<std::uint64_t>(index) >= std::get<std::uint64_t>(total)) {
    return index_name + " must be a number below " + total_name + ", " + *total_text + " (was '" +
           *index_text + "')";
  }
  return std::optional<Shard>(
      Shard{std::get<std::uint64_t>(index), std::get<std::uint64_t>(total)});
}

std::mutex g_premature_mutex;
std::optional<std::string> g_premature_exit_file;

// Clearing the path makes a second call do nothing, so the exit handler may run after
// end_test_protocol.
void remove_premature_exit_file() {
  const std::lock_guard<std::mutex> lock(g_premature_mutex);
  if (g_premature_exit_file) {
    std::remove(g_premature_exit_file->c_str());
    g_premature_exit_file.reset();
  }
}

std::optional<std::string> touch(std::string_view variable, const std::string& path) {
  // Append mode creates a missing file and keeps the contents of an existing one.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) {
    // Saved at once, since building the message could change errno.
    const int error = errno;
    return "cannot create the file " + std::string(variable) + " names (" + path +
           "): " + platform::SysError::from_os(error).display();
  }
  std::fclose(f);
  return std::nullopt;
}

}  // namespace

Setting<TestProtocol> read_test_protocol(const EnvLookup& env) {
  TestProtocol p;
  Setting<std::optional<Shard>> shard = read_shard(env, "TEST_");
  // Only a successful but empty TEST_ result falls through to GTEST_; a malformed TEST_ pair holds
  // a message instead, which is returned below.
  if (auto* set = std::get_if<std::optional<Shard>>(&shard); set != nullptr && !*set) {
    shard = read_shard(env, "GTEST_");
  }
  if (auto* message = std::get_if<std::string>(&shard)) {
    return *message;
  }
  p.shard = std::get<std::optional<Shard>>(shard);
  p.shard_status_file = nonempty_env(env, "TEST_SHARD_STATUS_FILE");
  p.filter = nonempty_env(env, "TESTBRIDGE_TEST_ONLY");
  p.xml_output = nonempty_env(env, "XML_OUTPUT_FILE");
  p.premature_exit_file = nonempty_env(env, "TEST_PREMATURE_EXIT_FILE");
  return p;
}

std::optional<std::string> start_test_protocol(const TestProtocol& protocol) {
  if (protocol.shard_status_file) {
    if (auto message = touch("TEST_SHARD_STATUS_FILE", *protocol.shard_status_file)) {
      return message;
    }
  }
  if (protocol.premature_exit_file) {
    if (auto message = touch("TEST_PREMATURE_EXIT_FILE", *protocol.premature_exit_file)) {
      return message;
    }
    const std::lock_guard<std::mutex> lock(g_premature_mutex);
    // While a path is still recorded its handler is already registered, so a repeated start only
    // replaces the path.
    const bool first = !g_premature_exit_file.has_value();
    g_premature_exit_file = protocol.premature_exit_file;
    if (first) {
      std::atexit(remove_premature_exit_file);
    }
  }
  return std::nullopt;
}

void end_test_protocol() {
  remove_premature_exit_file();
}

}  // namespace harness
