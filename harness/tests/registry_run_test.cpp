// Registered cases and the test-runner protocol, run as a child process: the
// program of registered_cases.cpp and registered_more.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace {

// The tests below reach the built programs through this helper: child_command puts program,
// arguments and variables together, run_child executes the result, and the returned Ran is judged
// by its code, out and err. Without a third argument no variables are passed.
Ran run(const char* program, std::vector<std::string> args,
        std::vector<std::pair<std::string, std::string>> env = {}) {
  return run_child(child_command(program, std::move(args), std::move(env)));
}

TEST(RegisteredCases, ListInNameOrderWithTheirSourcePositions) {
  // The order comes from the names alone: zeta_doubles_differ is declared first in its source file
  // but listed last, and adds_up comes first although it stands in the other file.
  Ran listed = run(HARNESS_REGISTERED_BIN, {"--list", "-q"});
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out,
            "adds_up: test\ncolors_differ: test\nignored_one: test\noptional_is_empty: test\n"
            "throws_uncaught: test\nzeta_doubles_differ: test\n");
  // The JSON listing is requested together with -Zunstable-options and HARNESS_UNSTABLE=1. In the
  // positions below the end column is exclusive: colors_differ has 13 characters, so it spans
  // columns 14 to 27. Adding or removing a line above a case in its source file shifts these
  // numbers.
  Ran json = run(HARNESS_REGISTERED_BIN, {"--list", "--format", "json", "-Zunstable-options"},
                 {{"HARNESS_UNSTABLE", "1"}});
  // HARNESS_CASE(colors_differ) stands on line 23 of registered_cases.cpp;
  // its name begins at column 14.
  EXPECT_NE(json.out.find(R"("name": "colors_differ", "ignore": false, "ignore_message": "", )"
                          R"("source_path": "registered_cases.cpp", "start_line": 23, )"
                          R"("start_col": 14, "end_line": 23, "end_col": 27 })"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("name": "ignored_one", "ignore": true, "ignore_message": "slow", )"
                          R"("source_path": "registered_cases.cpp", "start_line": 35)"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(R"("source_path": "registered_more.cpp", "start_line": 7, )"),
            std::string::npos)
      << json.out;
}

TEST(RegisteredCases, EachFailureShowsBothValuesAndAnExceptionItsType) {
  Ran r = run(HARNESS_REGISTERED_BIN, {"--test-threads", "1"});
  EXPECT_EQ(r.code, 101);
  // Failed assertions are reported at the assertion itself (column 3), but the uncaught exception
  // at the name of its case (31:14), not at the throw statement. The totals cover all six cases:
  // adds_up passes, four fail, ignored_one is ignored.
  for (const char* expected : {
           "failed at registered_cases.cpp:20:3:\nassertion `left == right` failed\n  left: "
           "0.30000000000000004\n right: 0.3\n",
           "failed at registered_cases.cpp:24:3:\nassertion `left == right` failed: paint\n  "
           "left: red\n right: green\n",
           "failed at registered_cases.cpp:28:3:\nassertion `left == right` failed\n  left: "
           "nullopt\n right: 7\n",
           "failed at registered_cases.cpp:31:14:\nuncaught exception of type "
           "std::runtime_error: boom\n",
           "test result: FAILED. 1 passed; 4 failed; 1 ignored; 0 measured; 0 filtered out",
       }) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n---\n" << r.out;
  }
}

TEST(RegisteredCases, TwoOfOneNameAreRefusedBeforeAnythingRuns) {
  // Even a plain listing is refused, with nothing on standard output. The name alone decides: the
  // two adds_up cases stand in different files and have different bodies.
  Ran r = run(HARNESS_DUPLICATE_BIN, {"--list"});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: two cases are named 'adds_up' (registered_duplicate.cpp:7 and "
            "registered_more.cpp:7)\n");
}

TEST(TestProtocol, ShardsSplitTheSelectionSoThatEachCaseRunsOnce) {
  // The same sharding has to work under either prefix, so the whole check is repeated with fresh
  // totals for each.
  for (const char* prefix : {"TEST_", "GTEST_"}) {
    // A multiset keeps repeats, so a case run by two shards would appear twice and fail the
    // comparison below; a set would hide that.
    std::multiset<std::string> all;
    std::size_t filtered = 0;
    for (int index = 0; index < 3; ++index) {
      Ran r = run(HARNESS_REGISTERED_BIN, {"--test-threads", "1", "--skip", "zeta"},
                  {{std::string(prefix) + "TOTAL_SHARDS", "3"},
                   {std::string(prefix) + "SHARD_INDEX", std::to_string(index)}});
      std::vector<std::string> names = reported_names(r.out);
      // Five cases remain after the skip, enough for each of the three shards to get at least one.
      EXPECT_FALSE(names.empty()) << r.out;
      all.insert(names.begin(), names.end());
      std::smatch m;
      // This has to be an ASSERT, because the next line reads the matched group.
      ASSERT_TRUE(std::regex_search(r.out, m, std::regex("(\\d+) filtered out")));
      filtered += std::stoul(m[1]);
      // The same selection gives the same shard.
      EXPECT_EQ(
          reported_names(run(HARNESS_REGISTERED_BIN, {"--test-threads", "1", "--skip", "zeta"},
                             {{std::string(prefix) + "TOTAL_SHARDS", "3"},
                              {std::string(prefix) + "SHARD_INDEX", std::to_string(index)}})
                             .out),
          names);
    }
    EXPECT_EQ(all, (std::multiset<std::string>{"adds_up", "colors_differ", "ignored_one",
                                               "optional_is_empty", "throws_uncaught"}))
        << prefix;
    // Each shard counts the rest, the skipped case included, as filtered out.
    EXPECT_EQ(filtered, 3u * 6u - 5u) << prefix;
  }
}

TEST(TestProtocol, MalformedShardVariablesAreTheHarnessOwnError) {
  // Row i belongs to message i in the array below, so a new row needs its message at the same
  // place. Index 3 of 3 is refused because shard indexes run from 0 to 2.
  const std::vector<std::pair<std::string, std::string>> rows[] = {
      {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
      {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "one"}},
      {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}},
      {{"TEST_TOTAL_SHARDS", "x"}, {"TEST_SHARD_INDEX", "0"}},
      {{"GTEST_SHARD_INDEX", "0"}},
  };
  const char* const named[] = {"TEST_SHARD_INDEX must be a number below TEST_TOTAL_SHARDS",
                               "TEST_SHARD_INDEX must be a number below TEST_TOTAL_SHARDS",
                               "TEST_TOTAL_SHARDS must be a number > 0 (was '0')",
                               "TEST_TOTAL_SHARDS must be a number > 0 (was 'x')",
                               "GTEST_SHARD_INDEX is set but GTEST_TOTAL_SHARDS is not"};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The filter names a case that would pass, so the exit code 101 can only come from the
    // variables.
    Ran r = run(HARNESS_REGISTERED_BIN, {"--exact", "adds_up"}, rows[i]);
    EXPECT_EQ(r.code, 101) << named[i];
    EXPECT_EQ(r.out, "") << named[i];
    EXPECT_NE(r.err.find(named[i]), std::string::npos) << r.err;
  }
}

TEST(TestProtocol, FilterFilesAndStatusAsARunnerAsksForThem) {
  TempDir dir;
  const std::string xml = (dir.path() / "test.xml").string();
  const std::string premature = (dir.path() / "premature").string();
  const std::string status = (dir.path() / "status").string();
  // The filter "colors" matches colors_differ as a part of its name. One shard with index 0 keeps
  // the whole selection, so the sharding variables do not change which case runs.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"TESTBRIDGE_TEST_ONLY", "colors"},
      {"XML_OUTPUT_FILE", xml},
      {"TEST_PREMATURE_EXIT_FILE", premature},
      {"TEST_SHARD_STATUS_FILE", status},
      {"TEST_TOTAL_SHARDS", "1"},
      {"TEST_SHARD_INDEX", "0"}};
  Ran r = run(HARNESS_REGISTERED_BIN, {"--test-threads", "1"}, env);
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(reported_names(r.out), std::vector<std::string>{"colors_differ"});
  // The console report is the pretty one, unchanged; the file holds the
  // JUnit document of the same run.
  EXPECT_EQ(r.out.rfind("\nrunning 1 test\n", 0), 0u) << r.out;
  const platform::Result<std::string> read = platform::read_file(xml);
  ASSERT_TRUE(read.ok()) << read.error().display();
  const std::string& doc = read.value();
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite "
                      "name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"1\" "
                      "tests=\"1\" skipped=\"0\" ><testcase classname=\"root\" "
                      "name=\"colors_differ\" time=\"0\"><failure type=\"assert\"/>",
                      0),
            0u)
      << doc;
  // The closing tag and its newline are 14 characters long; together with the prefix check this
  // pins both ends of the document and leaves the captured text between them open.
  EXPECT_EQ(doc.substr(doc.size() - 14), "</testsuites>\n");
  EXPECT_TRUE(std::filesystem::exists(status));
  // A normal end, failed cases and all, removes the premature-exit file.
  EXPECT_FALSE(std::filesystem::exists(premature));

  // A passing run and a listing end normally too.
  EXPECT_EQ(run(HARNESS_REGISTERED_BIN, {"--exact", "adds_up"}, env).code, 0);
  EXPECT_FALSE(std::filesystem::exists(premature));
  // The earlier runs were given the same path, so a leftover document has to go before the listing
  // can be shown to write none.
  std::filesystem::remove(xml);
  Ran listed = run(HARNESS_REGISTERED_BIN, {"--list"}, env);
  EXPECT_EQ(listed.code, 0);
  EXPECT_FALSE(std::filesystem::exists(premature));
  EXPECT_FALSE(std::filesystem::exists(xml)) << "a listing writes no JUnit document";
}

}  // namespace
