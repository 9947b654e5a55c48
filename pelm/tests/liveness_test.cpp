// Telling a running listener from anything else that touches its lock, and
// the hand-overs between clean-up, setup and listeners (Linux: commands are
// paused with strace at chosen system calls, listeners with SIGSTOP).

#include <signal.h>

#include <algorithm>
#include <fstream>

#include "traced_fixture.hpp"

namespace pelm_test {
namespace {

class PelmLiveness : public PelmTracedTest {
 protected:
  fs::path lock_of(const std::string& id) const { return perch_dir(id) / "listener.lock"; }

  // `pelm args` (with PELM_SESSION_ID=`session`) held for `pause` right after
  // its `when`th lock call on the lock file of `id` (a test that takes the
  // lock or only looks at it, whichever the command makes); returns once
  // that call has been made.
  std::unique_ptr<Background> start_paused_at_lock(const std::string& strace, const std::string& id,
                                                   std::vector<std::string> args,
                                                   const std::string& session,
                                                   std::chrono::milliseconds pause, int when = 1) {
    const fs::path log = home() / ("paused-" + args[0] + ".log");
    auto cmd =
        traced(strace,
               {"-o", log.string(), "-P", lock_of(id).string(), "-e", "trace=flock,fcntl", "-e",
                "inject=flock,fcntl:delay_exit=" + std::to_string(pause.count() * 1000) +
                    ":when=" + std::to_string(when)},
               std::move(args));
    cmd.env.push_back({"PELM_SESSION_ID", session});
    auto paused = start(cmd);
    EXPECT_TRUE(eventually(
        [&] {
          std::string calls = read_or_empty(log);
          return static_cast<int>(std::count(calls.begin(), calls.end(), '\n')) >= when;
        },
        10s, 5ms))
        << "the paused command never reached the lock";
    return paused;
  }

  std::string session_of(const std::string& id) const {
    return read_or_empty(perch_dir(id) / "info.json");
  }
};

// While `list` or a clean-up of session "old" is held in the middle of its
// look at carol's listener, `setup` for session "new" registers carol and a
// listener starts on it: a look takes nothing a listener needs. The clean-up
// then finds a perch that is no longer its session's (and listening) and
// leaves it; messages reach the listener.
TEST_F(PelmLiveness, ALookAtAListenerNeverStopsOneStartingOrASetup) {
  REQUIRE_STRACE(strace);
  for (const std::vector<std::string>& looker :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"cleanup-session"}}) {
    SCOPED_TRACE(looker[0]);
    set_session("old");
    ASSERT_EQ(pelm({"setup", "carol"}).code, 0);
    write_file(lock_of("carol"), "");
    auto paused = start_paused_at_lock(strace, "carol", looker, "old", 3000ms);

    set_session("new");
    CliRun setup = pelm({"setup", "carol"});
    set_session(std::nullopt);
    EXPECT_EQ(setup.code, 0) << setup.err;
    EXPECT_TRUE(contains(setup.err, "READY:carol")) << setup.err;
    EXPECT_FALSE(contains(setup.err, "already has a running listener")) << setup.err;
    EXPECT_TRUE(contains(session_of("carol"), "\"new\"")) << session_of("carol");
    auto listener = start({"poll", "carol"});
    ASSERT_TRUE(listener);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(listener->running()) << listener->errors();
    EXPECT_TRUE(paused->running()) << "the look was not held while the listener started";

    EXPECT_EQ(paused->wait_exit(10s), 0) << paused->errors();
    EXPECT_FALSE(contains(paused->errors(), "REMOVED:carol")) << paused->errors();
    ASSERT_EQ(pelm({"deliver", "carol", "al"}, "still here\n").code, 0);
    EXPECT_TRUE(listener->wait_for("still here\n", 5s)) << listener->errors();
    EXPECT_EQ(pelm({"stop", "carol"}).code, 0);
    EXPECT_EQ(listener->wait_exit(5s), 0);
    fs::remove_all(vesk());
  }
}

// A clean-up held while it decides on carol (it holds carol's guard) is no
// listener: `list` shows carol offline, without a pid, and `stop` ends
// nothing; the clean-up then removes carol.
TEST_F(PelmLiveness, OnlyAListenerIsShownOnline) {
  REQUIRE_STRACE(strace);
  set_session("old");
  ASSERT_EQ(pelm({"setup", "carol"}).code, 0);
  set_session(std::nullopt);
  write_file(lock_of("carol"), "");
  // Its first lock call looks for a listener, its second takes the lock.
  auto cleanup = start_paused_at_lock(strace, "carol", {"cleanup-session"}, "old", 2000ms, 2);
  ASSERT_TRUE(cleanup);
  CliRun listed = pelm({"list", "--all"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(contains(listed.out, "carol  offline")) << listed.out;
  EXPECT_FALSE(contains(listed.out, "pid")) << listed.out;
  CliRun stop = pelm({"stop", "carol"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_TRUE(cleanup->running()) << "stop ended the clean-up";
  EXPECT_EQ(cleanup->wait_exit(10s), 0) << cleanup->errors();
  EXPECT_TRUE(contains(cleanup->errors(), "REMOVED:carol")) << cleanup->errors();
}

// A perch removed (moved out by a clean-up) between a send's check of it and
// its write fails the send as NO_PERCH, as any send to a missing perch does.
TEST_F(PelmLiveness, APerchRemovedDuringASendGivesNoPerch) {
  REQUIRE_STRACE(strace);
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  // Held as it names the message (its one getpid), past every check of the
  // perch, right before it writes.
  auto sender = start(traced(strace,
                             {"-o", "/dev/null", "-e", "trace=getpid", "-e",
                              "inject=getpid:delay_exit=1000000:when=1"},
                             {"deliver", "bob", "al"}),
                      std::string("late\n"));
  ASSERT_TRUE(sender);
  std::this_thread::sleep_for(500ms);
  fs::rename(perch_dir("bob"), leftover_dir("bob", "1-0"));
  EXPECT_EQ(sender->wait_exit(10s), 1) << sender->errors();
  EXPECT_TRUE(contains(sender->errors(), "NO_PERCH:bob")) << sender->errors();
}

// A perch's guard kept by a stuck process is waited for within a bound: a
// setup and a clean-up then fail with a line naming the lock, and the perch
// stays as it was.
TEST_F(PelmLiveness, AStuckGuardIsWaitedForWithinABound) {
  set_session("old");
  ASSERT_EQ(pelm({"setup", "carol"}).code, 0);
  auto guard = hold_lock(lock_of("carol"), 1);
  ASSERT_TRUE(guard);
  CliRun setup = pelm({"setup", "carol"});
  EXPECT_EQ(setup.code, 1) << setup.err;
  EXPECT_TRUE(contains(setup.err, lock_of("carol").string() + " stayed locked")) << setup.err;
  EXPECT_FALSE(contains(setup.err, "READY:carol")) << setup.err;
  CliRun cleanup = pelm({"cleanup-session"});
  set_session(std::nullopt);
  EXPECT_EQ(cleanup.code, 1) << cleanup.err;
  EXPECT_TRUE(contains(cleanup.err, "carol is being changed by another pelm command"))
      << cleanup.err;
  EXPECT_TRUE(fs::exists(perch_dir("carol") / "ready"));
}

// A message brought back from a removed perch's folder into the perch of
// that name, where a listener runs, wakes the listener, as a send does.
TEST_F(PelmLiveness, AMessageBroughtBackWakesTheListener) {
  ASSERT_EQ(pelm({"setup", "carol"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "carol", "al"}, "brought back\n").code, 0);
  // What a clean-up killed after moving carol out leaves, with a late
  // message, appearing once carol was set up again and listens.
  const fs::path aside = home() / "aside";
  fs::rename(perch_dir("carol"), aside);
  ASSERT_EQ(pelm({"setup", "carol"}).code, 0);
  auto listener = start({"poll", "carol"});
  ASSERT_TRUE(listener && wait_online({"carol"}));
  fs::rename(aside, leftover_dir("carol"));
  CliRun setup = pelm({"setup", "carol"});
  EXPECT_EQ(setup.code, 0) << setup.err;
  EXPECT_TRUE(listener->wait_for("brought back\n", 3s))
      << "the listener was not woken: " << listener->output();
  EXPECT_EQ(pelm({"stop", "carol"}).code, 0);
}

// The live registry's lock held by a stuck process (a `live` command stopped
// in an update) is waited for within a bound, then named; psyche-download
// still prints the notes, with a warning.
TEST_F(PelmLiveness, AStuckLiveRegistryLockIsWaitedForWithinABound) {
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  ASSERT_EQ(pelm({"live", "psyche-upload", "bob"}, "my notes\n").code, 0);
  platform::Command hold;
  hold.program = "/bin/sh";
  const fs::path lock = home() / ".claude" / "LIVE_AGENT_IDS.json.lock";
  hold.args = {"-c", "exec 9>'" + lock.string() + "' && flock 9 && echo held && exec sleep 60"};
  hold.in = platform::Stdio::Null;
  auto holder = start(hold);
  ASSERT_TRUE(holder && holder->wait_for("held\n", 5s));

  CliRun notes = pelm({"live", "psyche-download", "bob"});
  EXPECT_EQ(notes.code, 0) << notes.err;
  EXPECT_EQ(notes.out, "my notes\n");
  EXPECT_TRUE(contains(notes.err, "LIVE_AGENT_IDS.json.lock")) << notes.err;
  CliRun off = pelm({"live", "signoff", "false", "bob"});
  EXPECT_EQ(off.code, 1) << off.err;
  EXPECT_TRUE(contains(off.err, "LIVE_AGENT_IDS.json.lock stayed locked")) << off.err;
}

// `setup ID --worker` on a perch whose listener runs as a normal perch does
// not claim what it could not do.
TEST_F(PelmLiveness, SetupAsWorkerBesideANormalListenerFails) {
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  auto listener = start({"poll", "bob"});
  ASSERT_TRUE(listener && wait_online({"bob"}));
  CliRun worker = pelm({"setup", "bob", "--worker"});
  EXPECT_EQ(worker.code, 1) << worker.err;
  EXPECT_FALSE(contains(worker.err, "READY:bob")) << worker.err;
  EXPECT_TRUE(contains(pelm({"session-resume"}).out, "bob")) << "bob is no longer a normal perch";
  EXPECT_EQ(pelm({"stop", "bob"}).code, 0);
}

}  // namespace
}  // namespace pelm_test
