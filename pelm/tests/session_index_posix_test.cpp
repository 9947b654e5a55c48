// The session index on untrusted ground (links, modes), and setup and
// removal killed or paused at each step (strace, Linux): the next lookup
// still names the perch the records name.

#include <signal.h>
#include <sys/stat.h>

#include <functional>

#include "session_index_fixture.hpp"
#include "traced_fixture.hpp"

namespace pelm_test {
namespace {

constexpr const char* kRenames = "rename,renameat,renameat2";
constexpr const char* kLongAgo = "2020-01-01T00:00:00Z";
// The status of a strace whose traced pelm was killed.
constexpr int kKilled = 128 + SIGKILL;

class PelmSessionIndexPosix : public SessionIndexFixture<PelmTracedTest> {
 protected:
  void start_over() {
    fs::remove_all(vesk());
    ASSERT_EQ(pelm({"setup", "zeta"}).code, 0);
  }

  // `pelm args` under strace with one fault injected.
  CliRun injected(const std::string& strace, const std::string& inject,
                  std::vector<std::string> args) {
    return run_traced(
        traced(strace, {"-o", "/dev/null", "-e", "inject=" + inject}, std::move(args)));
  }
};

// An index folder that is not private is reported and left alone: the
// lookup reads every record; a registration, which could not list its
// perch, writes no record (setup fails, a listener keeps the old one).
TEST_F(PelmSessionIndexPosix, AnUnusableIndexFolderIsReportedAndNeverTrusted) {
  const std::vector<Situation> cases = {
      {"a link to a folder",
       [&] {
         fs::rename(index_dir(), vesk() / "elsewhere");
         fs::create_directory_symlink(vesk() / "elsewhere", index_dir());
       }},
      {"writable by others", [&] { ::chmod(index_dir().c_str(), 0777); }},
      {"a file", [&] {
         fs::remove_all(index_dir());
         write_file(index_dir(), "");
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup_in("a", "me");
    c.make();
    std::string err;
    EXPECT_EQ(caller_of("a", &err), "me");
    EXPECT_TRUE(contains(err, "ignoring the session index")) << err;

    set_session("a");
    CliRun refused = pelm({"setup", "me2"});
    set_session(std::nullopt);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(contains(refused.err, index_dir().string())) << refused.err;
    EXPECT_FALSE(fs::exists(perch_dir("me2") / "info.json"));

    const std::string record = read_or_empty(perch_dir("me") / "info.json");
    ASSERT_EQ(pelm({"deliver", "me", "al"}, "hi\n").code, 0);
    CliRun listened = pelm({"poll", "me", "--once"});
    EXPECT_EQ(plain(listened.out), "__REPLY_TO__:al\nhi\n");
    EXPECT_TRUE(contains(listened.err, "keeps its old record")) << listened.err;
    EXPECT_EQ(read_or_empty(perch_dir("me") / "info.json"), record);
    start_over();
  }
}

// A change of the index waits for a lock that another process holds (one
// stopped in a change, say) only so long: a registration then fails and
// writes no record, unless it changes nothing; a lookup, which takes no
// lock, answers.
TEST_F(PelmSessionIndexPosix, AStuckIndexLockFailsARegistrationAndNoLookup) {
  setup_in("a", "me");
  write_foreign_perch("other", "b");
  platform::Command hold;
  hold.program = "/bin/sh";
  hold.args = {"-c", "exec 9>'" + (index_dir() / ".lock").string() +
                         "' && flock 9 && echo held && exec sleep 60"};
  hold.in = platform::Stdio::Null;
  auto holder = start(hold);
  ASSERT_TRUE(holder && holder->wait_for("held\n", 5s));

  set_session("a");
  CliRun refused = pelm({"setup", "me2"});
  set_session(std::nullopt);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err, "sessions/.lock stayed locked")) << refused.err;
  EXPECT_FALSE(fs::exists(perch_dir("me2") / "info.json"));
  // One that changes nothing (listed already) takes no lock and succeeds
  // at once.
  set_session("a");
  CliRun again = pelm({"setup", "me"});
  set_session(std::nullopt);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_FALSE(contains(again.err, "stayed locked")) << again.err;

  std::string err;
  EXPECT_EQ(caller_of("b", &err), "other");
  EXPECT_EQ(err, "SENT:zeta\n");
  EXPECT_FALSE(contains(read_or_empty(index_dir() / "af63df4c8601f1a5.json"), "other"));
}

// An index file that is a link is not followed: reported by a lookup, and
// replaced by the next registration with a file of its own, while what it
// pointed to stays as it was.
TEST_F(PelmSessionIndexPosix, AnIndexFileThatIsALinkIsNotFollowed) {
  setup_in("a", "me");
  const fs::path file = index_dir() / "af63dc4c8601ec8c.json";
  const fs::path target = home() / "target.json";
  write_file(target, R"({"a":["zeta"]})");
  fs::remove(file);
  fs::create_symlink(target, file);
  std::string err;
  EXPECT_EQ(caller_of("a", &err), "me");
  EXPECT_TRUE(contains(err, "ignoring the session index " + file.string())) << err;
  setup_in("a", "me");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_or_empty(file), R"({"a":["me"]})");
  EXPECT_EQ(read_or_empty(target), R"({"a":["zeta"]})");
}

// `setup me` for session "new", killed at each write and each rename: for
// both sessions, the next lookup names `me` exactly while its record
// carries the session, and the session's older perch otherwise.
TEST_F(PelmSessionIndexPosix, SetupKilledAtEachStepLeavesTheRightCaller) {
  REQUIRE_STRACE(strace);
  for (const std::string calls : {"write", kRenames, "unlink,unlinkat"}) {
    for (int when = 1; when < 20; ++when) {
      SCOPED_TRACE(calls + " #" + std::to_string(when));
      setup_in("old", "old-mate");
      restart("old-mate", kLongAgo);
      setup_in("old", "me");
      setup_in("new", "new-mate");
      restart("new-mate", kLongAgo);
      set_session("new");
      CliRun r =
          injected(strace, calls + ":signal=SIGKILL:when=" + std::to_string(when), {"setup", "me"});
      set_session(std::nullopt);
      EXPECT_EQ(caller_of("old"), carries("me", "old") ? "me" : "old-mate");
      EXPECT_EQ(caller_of("new"), carries("me", "new") ? "me" : "new-mate");
      start_over();
      if (r.code != kKilled) {
        break;  // past the last step
      }
    }
  }
}

// `remove me` killed at each step, with nothing unread (it is removed) and
// with a message unread (it is kept): the next lookup (which finishes what
// the removal left) names `me` while it is registered, else its older mate.
TEST_F(PelmSessionIndexPosix, RemovalKilledAtEachStepLeavesTheRightCaller) {
  REQUIRE_STRACE(strace);
  for (const bool unread : {false, true}) {
    for (const std::string calls : {kRenames, "write", "unlink,unlinkat,rmdir"}) {
      for (int when = 1; when < 40; ++when) {
        SCOPED_TRACE(calls + " #" + std::to_string(when) + (unread ? ", a message unread" : ""));
        setup_in("s", "mate");
        restart("mate", kLongAgo);
        setup_in("s", "me");
        if (unread) {
          ASSERT_EQ(pelm({"deliver", "me", "al"}, "unread\n").code, 0);
        }
        CliRun r = injected(strace, calls + ":signal=SIGKILL:when=" + std::to_string(when),
                            {"remove", "me"});
        const std::string got = caller_of("s");
        EXPECT_EQ(got, carries("me", "s") ? "me" : "mate");
        start_over();
        if (r.code != kKilled) {
          break;  // past the last step
        }
      }
    }
  }
}

// A `setup` of the id that a removal has just moved out, before the removal
// drops its listing: the new perch stays listed, and speaks for its session.
TEST_F(PelmSessionIndexPosix, SetupRacingARemovalOfTheSameIdStaysListed) {
  REQUIRE_STRACE(strace);
  setup_in("s", "mate");
  restart("mate", kLongAgo);
  setup_in("s", "me");
  // Paused for 2 s just after its second rename, which moves the perch out.
  auto remover = start(traced(
      strace,
      {"-o", "/dev/null", "-e", std::string("inject=") + kRenames + ":delay_exit=2000000:when=2"},
      {"remove", "me"}));
  ASSERT_TRUE(eventually([&] { return !fs::exists(perch_dir("me")); }, 10s));
  setup_in("s", "me");
  ASSERT_EQ(remover->wait_exit(kTracedLimit), 0) << remover->errors();
  EXPECT_TRUE(contains(remover->errors(), "REMOVED:me")) << remover->errors();
  EXPECT_EQ(caller_of("s"), "me");
  EXPECT_TRUE(contains(read_or_empty(index_dir() / "af63ee4c86020b22.json"), R"("me")"));
}

}  // namespace
}  // namespace pelm_test
