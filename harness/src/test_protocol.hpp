#pragma once

// The test protocol of Bazel (which GoogleTest follows too), read from the
// environment: a test runner that starts the suite may ask for one shard of
// the selection, give a filter, ask for a JUnit document in a file and watch
// for a premature end. Nothing here changes the command line or the console
// report.

#include <cstddef>
#include <optional>
#include <string>

#include "env_settings.hpp"
#include "options.hpp"

namespace harness {

struct TestProtocol {
  // TEST_TOTAL_SHARDS and TEST_SHARD_INDEX, else GTEST_TOTAL_SHARDS and
  // GTEST_SHARD_INDEX: the share of the selection this process runs.
  std::optional<Shard> shard;
  // TEST_SHARD_STATUS_FILE: touched to say that the shard was honoured.
  std::optional<std::string> shard_status_file;
  // TESTBRIDGE_TEST_ONLY (`bazel test --test_filter=F`): one more filter, as
  // a free argument would be; an empty value is none.
  std::optional<std::string> filter;
  // XML_OUTPUT_FILE: where a run also writes its JUnit document.
  std::optional<std::string> xml_output;
  // TEST_PREMATURE_EXIT_FILE: exists from the start until a normal end.
  std::optional<std::string> premature_exit_file;
};

// The protocol's variables, or the message naming the variable that is
// malformed: a shard count that is not a number above 0, an index that is
// not a number below the count, or one of a pair without the other.
Setting<TestProtocol> read_test_protocol(const EnvLookup& env);

// Touches the shard status file and the premature-exit file; an exit through
// std::exit or a return from main removes the premature-exit file again
// (only an abrupt end leaves it). Returns the message of a file that cannot
// be made.
std::optional<std::string> start_test_protocol(const TestProtocol& protocol);

// Removes the premature-exit file now: for a normal end that skips exit
// handlers.
void end_test_protocol();

}  // namespace harness
