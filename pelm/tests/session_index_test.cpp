// The session index: finding the caller's perch from PELM_SESSION_ID reads
// only the records of the perches pelm registered for the session, and a
// listing is only ever a candidate.

#include "session_index_fixture.hpp"

namespace pelm_test {
namespace {

class PelmSessionIndex : public SessionIndexFixture<PelmTest> {};

// One file a session, named for the FNV-1a hash of its id; a perch moves to
// the entry of the session it is set up again for, and a removed perch
// leaves nothing behind.
TEST_F(PelmSessionIndex, ListsTheSessionsOfWhatPelmRegisters) {
  const fs::path of_a = index_dir() / "af63dc4c8601ec8c.json";  // FNV-1a 64 of "a"
  const fs::path of_b = index_dir() / "af63df4c8601f1a5.json";  // ... of "b"
  setup_in("a", "me");
  setup_in("a", "mate");
  EXPECT_EQ(read_or_empty(of_a), R"({"a":["me","mate"]})");
  setup_in("a", "me");  // listed already
  EXPECT_EQ(read_or_empty(of_a), R"({"a":["me","mate"]})");
  setup_in("b", "me");
  EXPECT_EQ(read_or_empty(of_a), R"({"a":["mate"]})");
  EXPECT_EQ(read_or_empty(of_b), R"({"b":["me"]})");
  ASSERT_EQ(pelm({"remove", "me"}).code, 0);
  EXPECT_FALSE(fs::exists(of_b));
  set_session("a");
  ASSERT_EQ(pelm({"cleanup-session"}).code, 0);
  set_session(std::nullopt);
  EXPECT_EQ(files_in(index_dir()), std::vector<std::string>{".lock"});
}

// A caller that the index names is found without reading the other records:
// a damaged record elsewhere, which reading every record reports, is not
// met.
TEST_F(PelmSessionIndex, AListedPerchIsFoundWithoutReadingOtherRecords) {
  setup_in("a", "me");
  fs::create_directories(perch_dir("broken"));
  write_file(perch_dir("broken") / "ready", "");
  write_file(perch_dir("broken") / "info.json", "{damaged");
  std::string err;
  EXPECT_EQ(caller_of("a", &err), "me");
  EXPECT_FALSE(contains(err, "corrupt")) << err;
  // The sign is real: a session that lists nothing reads every record.
  EXPECT_EQ(caller_of("nobody", &err), "");
  EXPECT_TRUE(contains(err, "ignoring corrupt record")) << err;
}

// A listing is a candidate only: one whose record no longer carries the
// session, or that names no perch, sends the lookup on to every record,
// each time (a lookup lists nothing).
TEST_F(PelmSessionIndex, AListingIsOnlyACandidate) {
  const std::vector<Situation> cases = {
      {"listed perch carries another session now",
       [&] {
         setup_in("a", "old");
         write_foreign_perch("old", "elsewhere", "2027-01-01T00:00:00Z");
       }},
      {"listed perch deleted by hand",
       [&] {
         setup_in("a", "old");
         fs::remove_all(perch_dir("old"));
       }},
      {"listed perch unregistered",
       [&] {
         setup_in("a", "old");
         fs::remove(perch_dir("old") / "ready");
       }},
      {"listing of a perch never set up",
       [&] {
         fs::create_directories(index_dir());
         fs::permissions(index_dir(), fs::perms::owner_all);
         write_file(index_dir() / "af63dc4c8601ec8c.json", R"({"a":["ghost"]})");
       }},
      {"no listing at all", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    write_foreign_perch("other", "a");
    EXPECT_EQ(caller_of("a"), "other");
    EXPECT_FALSE(contains(read_or_empty(index_dir() / "af63dc4c8601ec8c.json"), "\"other\""));
    EXPECT_EQ(caller_of("a"), "other");
    fs::remove_all(vesk());
    ASSERT_EQ(pelm({"setup", "zeta"}).code, 0);
  }
}

// Among the perches the index lists, the order is the README's: normal
// perches before workers, then newest first.
TEST_F(PelmSessionIndex, ListedPerchesKeepTheOrder) {
  struct Step {
    std::string id;
    bool worker;
    std::string started;
    std::string expected;
  };
  const Step steps[] = {
      {"normal-old", false, "2026-01-01T00:00:00Z", "normal-old"},
      {"worker-new", true, "2026-04-01T00:00:00Z", "normal-old"},
      {"normal-new", false, "2026-03-01T00:00:00Z", "normal-new"},
      {"normal-mid", false, "2026-02-01T00:00:00Z", "normal-new"},
  };
  for (const auto& step : steps) {
    setup_in("s", step.id,
             step.worker ? std::vector<std::string>{"--worker"} : std::vector<std::string>{});
    restart(step.id, step.started);
    EXPECT_EQ(caller_of("s"), step.expected) << "with " << step.id << " added";
  }
}

// An index file that cannot be used is reported and left aside: the lookup
// reads every record (and writes nothing), and the next registration of the
// session replaces the file with what every record says.
TEST_F(PelmSessionIndex, AnUnusableIndexFileIsReportedAndReplaced) {
  const fs::path of_a = index_dir() / "af63dc4c8601ec8c.json";
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{\"a\":[\"me\""},
      {"not an object", R"(["me"])"},
      {"an entry that is no list", R"({"a":"me"})"},
      {"an empty entry", R"({"a":[]})"},
      {"a perch id pelm refuses", R"({"a":["../zeta"]})"},
      {"over 1 MiB", R"({"a":["me"],"pad":[")" + std::string(1 << 20, 'x') + R"("]})"},
  };
  setup_in("a", "me");
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write_file(of_a, text);
    std::string err;
    EXPECT_EQ(caller_of("a", &err), "me");
    EXPECT_TRUE(contains(err, "ignoring the session index " + of_a.string())) << err;
    EXPECT_EQ(read_or_empty(of_a), text);
    setup_in("a", "me");
    EXPECT_EQ(read_or_empty(of_a), R"({"a":["me"]})");
    EXPECT_EQ(caller_of("a", &err), "me");
    EXPECT_EQ(err, "SENT:zeta\n");
  }
}

// A registration that meets a damaged index file rebuilds the session's
// entry from every record: the session's other perches stay listed, and the
// order holds.
TEST_F(PelmSessionIndex, ARegistrationRebuildsADamagedEntry) {
  setup_in("a", "normal");
  restart("normal", "2026-01-01T00:00:00Z");
  write_file(index_dir() / "af63dc4c8601ec8c.json", "damaged");
  set_session("a");
  CliRun worker = pelm({"setup", "worker", "--worker"});
  set_session(std::nullopt);
  EXPECT_TRUE(contains(worker.err, "replacing the session index")) << worker.err;
  EXPECT_EQ(caller_of("a"), "normal");
}

// What a change of the index killed between its write and its rename left
// (a temporary file beside the index files) goes with the next clean-up;
// the index files stay.
TEST_F(PelmSessionIndex, ACleanupDeletesWhatAKilledChangeLeft) {
  setup_in("a", "me");
  const fs::path left = index_dir() / "af63dc4c8601ec8c.json.tmp-1-2-3";
  write_file(left, "{}");
  set_session("b");
  CliRun cleanup = pelm({"cleanup-session"});
  set_session(std::nullopt);
  EXPECT_EQ(cleanup.code, 0) << cleanup.err;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(index_dir() / "af63dc4c8601ec8c.json"));
  EXPECT_EQ(caller_of("a"), "me");
}

}  // namespace
}  // namespace pelm_test
