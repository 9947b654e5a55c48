// pelm at the limits of memory: files far larger than any pelm writes, a
// command line word of any length, and a memory limit that a command runs
// into. Linux: the limits are set by a shell (ulimit), the giants are sparse.

#include <sys/stat.h>

#include "traced_fixture.hpp"

namespace pelm_test {
namespace {

class PelmLimits : public PelmTracedTest {
 protected:
  void SetUp() override {
    PelmTracedTest::SetUp();
    if (kSanitized) {
      GTEST_SKIP() << "the sanitizers need more address space than the limits allow";
    }
  }

  // A sparse file of 1 GiB at `path`, starting with `start`.
  void plant_giant(const fs::path& path, const std::string& start) {
    fs::remove_all(path);
    write_file(path, start);
    fs::resize_file(path, std::uintmax_t{1} << 30);
  }
};

// A record or a live registry of 1 GiB is damage: reported and treated as
// absent, after reading no more than a record may hold, so every command
// works as before within 256 MiB of address space.
TEST_F(PelmLimits, AGiantRecordIsReportedAndTreatedAsAbsent) {
  set_session("s1");
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  ASSERT_EQ(pelm({"setup", "good"}).code, 0);
  ASSERT_EQ(pelm({"live", "psyche-upload", "good"}, "notes").code, 0);
  plant_giant(perch_dir("bob") / "info.json", "{\"pelm_id\":\"bob\"");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {{"list", "--all"}, 0, "bob"},
      {{"session-resume"}, 0, "bob"},
      {{"send", "good"}, 0, ""},   // its caller is looked for in every record
      {{"reboot", "bob"}, 0, ""},  // last: it writes bob's record afresh
  };
  for (const Case& c : cases) {
    CliRun r = run(through_shell("ulimit -v 262144 &&", c.args), "x\n");
    EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "info.json: it is over 65536 bytes")) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(contains(r.out, c.out)) << c.args[0] << ": " << r.out;
  }

  // The live registry names good as last used; a giant one names nobody.
  set_session(std::nullopt);
  plant_giant(home() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":["good"],"last_used":"good"})");
  CliRun who = run(through_shell("ulimit -v 262144 &&", {"send", "bob"}), "x\n");
  EXPECT_EQ(who.code, 1) << who.err;
  EXPECT_TRUE(contains(who.err, "LIVE_AGENT_IDS.json: it is over")) << who.err;
  EXPECT_TRUE(contains(who.err, "Could not determine your perch")) << who.err;
}

// An unknown command of 131,000 letters costs no more than a short one: no
// hint is sought among commands of another length, and the message shows
// only the word's start.
TEST_F(PelmLimits, AGiantWordIsNamedShortAndCheaply) {
  const std::string word(131000, 'q');
  for (const auto& args : std::vector<std::vector<std::string>>{
           {word}, {"list", "--" + word}, {"setup", word}, {"list", word}}) {
    CliRun r = run(through_shell("ulimit -v 16000 &&", args));
    EXPECT_EQ(r.code, 2) << r.err.substr(0, 200);
    EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 200);
    EXPECT_TRUE(contains(r.err, "qqq...")) << r.err.substr(0, 200);
  }
}

// Memory that runs out is named in words, with the command it stopped, and
// what was stored stays stored.
TEST_F(PelmLimits, RunningOutOfMemoryIsSaidInWords) {
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  CliRun r = run(through_shell("ulimit -v 30000 &&", {"send", "bob", "al"}),
                 std::string(16u * 1024 * 1024, 'x'));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "out of memory while running 'pelm send'")) << r.err;
  EXPECT_FALSE(contains(r.err, "bad_alloc")) << r.err;
  EXPECT_TRUE(files_in(perch_dir("bob") / "inbox").empty());
}

// When the lock cannot be tested (no descriptor left, a FIFO in its place),
// stop and reboot say that, and never that a listener they could not detect
// does not stop.
TEST_F(PelmLimits, AListenerThatCannotBeDetectedIsNotSaidToRun) {
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  const fs::path lock = perch_dir("bob") / "listener.lock";
  for (const bool fifo : {false, true}) {
    fs::remove(lock);
    if (fifo) {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    }
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"stop", "bob"}, {"reboot", "bob"}}) {
      CliRun r = run(through_shell(fifo ? "" : "ulimit -n 3 &&", args));
      const std::string what = args[0] + (fifo ? " (a FIFO)" : " (no descriptor)");
      EXPECT_EQ(r.code, 1) << what << ": " << r.err;
      EXPECT_TRUE(contains(r.err, "its lock cannot be tested")) << what << ": " << r.err;
      EXPECT_FALSE(contains(r.err, "does not stop")) << what << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace pelm_test
