// Behaviour that only POSIX systems show: permission bits and signals.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

using PelmPosix = PelmTest;

TEST_F(PelmPosix, EverythingStoredIsOwnerOnly) {
  pelm({"setup", "priv"});
  ASSERT_EQ(pelm({"deliver", "priv", "x"}, "secret\n").code, 0);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(vesk()), 0700u);
  EXPECT_EQ(mode(perch_dir("priv")), 0700u);
  EXPECT_EQ(mode(perch_dir("priv") / "inbox"), 0700u);
  EXPECT_EQ(mode(perch_dir("priv") / "info.json"), 0600u);
  auto inbox = files_in(perch_dir("priv") / "inbox");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(mode(perch_dir("priv") / "inbox" / inbox[0]), 0600u);
}

// A message the listener cannot move out of the inbox at once (here claimed/
// is briefly a file, so the rename fails, for root too) is reported and tried
// again without waiting for another send to wake the listener.
TEST_F(PelmPosix, AMessageThatCannotBeClaimedAtOnceIsTriedAgain) {
  pelm({"setup", "stuck"});
  // Past its look at claimed/ leftovers and its first scan (the test hook
  // says so) before claimed/ is replaced.
  auto cmd = command({"poll", "stuck", "--once"});
  cmd.env.push_back({"PELM_TEST_SCAN_PAUSE_MS", "1"});
  auto listener = start(cmd);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->wait_for_error("test hook", 10s)) << listener->errors();
  const fs::path claimed = perch_dir("stuck") / "claimed";
  fs::remove(claimed);
  write_file(claimed, "");
  ASSERT_EQ(pelm({"send", "stuck", "x"}, "held back\n").code, 0);
  // The first failure is reported at once, and only once while it lasts.
  EXPECT_TRUE(listener->wait_for_error("cannot take messages out of")) << listener->errors();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(listener->running());
  EXPECT_EQ(listener->output(), "");
  EXPECT_EQ(files_in(perch_dir("stuck") / "inbox").size(), 1u);
  std::string errors = listener->errors();
  EXPECT_EQ(errors.find("cannot take"), errors.rfind("cannot take")) << errors;

  fs::remove(claimed);
  fs::create_directory(claimed);
  EXPECT_EQ(listener->wait_exit(5000ms), 0);
  EXPECT_EQ(plain(listener->output()), "__REPLY_TO__:x\nheld back\n");
}

// A process that holds the listener lock but never answers the stop request
// is terminated through the pid in the record.
TEST_F(PelmPosix, StopTerminatesAListenerThatIgnoresTheRequest) {
  pelm({"setup", "deaf"});
  platform::Command cmd;
  cmd.program = PELM_TEST_LOCK_HOLDER;
  cmd.args = {(perch_dir("deaf") / "listener.lock").string(), "0"};
  cmd.in = platform::Stdio::Null;
  auto holder = platform::Child::spawn(cmd);
  ASSERT_TRUE(holder);
  write_file(perch_dir("deaf") / "info.json",
             R"({"pelm_id":"deaf","pid":)" + std::to_string(holder.value().id()) + "}");
  ASSERT_TRUE(eventually([&] { return !pelm({"list"}).out.empty(); }, 30s))
      << "the lock holder did not come up";

  // Ended by `stop` itself by the time it returns (allowing 500 ms for the
  // moment between releasing the lock and the end of the process); else it
  // is killed here.
  CliRun stop;
  auto run_stop = [&](platform::Child&) {
    stop = pelm({"stop", "deaf"});
    return platform::ok_status();
  };
  auto ended = holder.value().stop({run_stop, 500ms});
  ASSERT_TRUE(ended) << ended.error().debug();
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_NE(stop.err.find("STOPPED:deaf"), std::string::npos) << stop.err;
  ASSERT_EQ(ended.value().step, platform::StopStep::Asked)
      << "the listener still ran after stop returned";
  EXPECT_EQ(ended.value().status.code(), -1);  // ended by a signal
  EXPECT_EQ(pelm({"list"}).out, "");
}

// A record naming a process that does not hold the lock (an earlier
// listener's pid, reused since: here an unrelated process) is not trusted:
// `stop` never terminates it, and `list` does not show its pid. `stop` ends
// the process that the kernel names as the holder of the listener's lock.
TEST_F(PelmPosix, StopNeverTerminatesAProcessThatMerelyReusedThePid) {
  pelm({"setup", "deaf"});
  auto holder = hold_lock(perch_dir("deaf") / "listener.lock", 0);
  platform::Command idle;
  idle.program = "/bin/sleep";
  idle.args = {"60"};
  auto bystander = start(idle);
  ASSERT_TRUE(holder && bystander);
  const auto bystander_pid = std::to_string(bystander->child().id());
  write_file(perch_dir("deaf") / "info.json",
             R"({"pelm_id":"deaf","pid":)" + bystander_pid + R"(,"pid_start":1})");
  ASSERT_TRUE(eventually([&] { return !pelm({"list"}).out.empty(); }, 30s))
      << "the lock holder did not come up";
  std::string listed = pelm({"list"}).out;
  EXPECT_TRUE(contains(listed, "deaf  online")) << listed;
  EXPECT_FALSE(contains(listed, "pid " + bystander_pid)) << listed;

  CliRun stop = pelm({"stop", "deaf"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_TRUE(eventually([&] { return !holder->running(); }, 5s)) << "the holder was not ended";
  EXPECT_TRUE(bystander->running()) << "stop terminated the process the record named";
}

// `stop --all` with listeners that cannot answer (stopped by SIGSTOP): the
// one that can is stopped, and the others are ended after the grace time
// although they are stopped. (How long this takes is measured by
// bench/stop_all.sh.)
TEST_F(PelmPosix, StopAllTerminatesEveryStuckListener) {
  const std::vector<std::string> ids = {"s1", "s2", "s3", "s4"};
  std::vector<std::unique_ptr<Background>> listeners;
  for (const auto& id : ids) {
    pelm({"setup", id});
    listeners.push_back(start({"poll", id}));
    ASSERT_TRUE(listeners.back());
  }
  ASSERT_TRUE(wait_online(ids)) << "the listeners did not come online";
  std::vector<pid_t> stuck;
  for (std::size_t i = 1; i < listeners.size(); ++i) {
    stuck.push_back(static_cast<pid_t>(listeners[i]->child().id()));
    ASSERT_EQ(::kill(stuck.back(), SIGSTOP), 0);
  }

  CliRun stop = pelm({"stop", "--all"});
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_TRUE(contains(stop.err, "STOPPED:all")) << stop.err;
  EXPECT_FALSE(contains(stop.err, "does not stop")) << stop.err;
  EXPECT_EQ(listeners[0]->wait_exit(5000ms), 0);
  for (std::size_t i = 1; i < listeners.size(); ++i) {
    EXPECT_EQ(listeners[i]->wait_exit(500ms), -1) << ids[i] << " was not ended";
  }
  for (pid_t pid : stuck) {
    (void)::kill(pid, SIGCONT);
  }
  EXPECT_EQ(pelm({"list"}).out, "");
}

// cleanup-session asks every listener of the session before it waits for
// any, like `stop --all`: with two listeners that cannot answer (SIGSTOP),
// both stop requests are there at the same time, and both listeners are
// ended (stopped as they are) and their perches removed. One by one, the second would be asked only
// after the first was given up on and its request withdrawn.
TEST_F(PelmPosix, CleanupSessionAsksEveryListenerBeforeWaiting) {
  set_session("sess-stuck");
  const std::vector<std::string> ids = {"c1", "c2"};
  std::vector<std::unique_ptr<Background>> listeners;
  for (const auto& id : ids) {
    pelm({"setup", id});
    listeners.push_back(start({"poll", id}));
    ASSERT_TRUE(listeners.back());
  }
  for (int i = 0; i < 500 && pelm({"list"}).out.find("c2 ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  for (const auto& id : ids) {
    ASSERT_NE(pelm({"list"}).out.find(id + " "), std::string::npos) << id << " is not online";
  }
  std::vector<pid_t> stuck;
  for (const auto& listener : listeners) {
    stuck.push_back(static_cast<pid_t>(listener->child().id()));
    ASSERT_EQ(::kill(stuck.back(), SIGSTOP), 0);
  }

  auto cleanup = start(std::vector<std::string>{"cleanup-session"});
  ASSERT_TRUE(cleanup);
  bool both_asked = false;
  while (!both_asked && cleanup->running()) {
    both_asked = fs::exists(perch_dir("c1") / "stop-request") &&
                 fs::exists(perch_dir("c2") / "stop-request");
    std::this_thread::sleep_for(2ms);
  }
  std::optional<int> code = cleanup->wait_exit(kRunLimit);
  EXPECT_TRUE(both_asked) << "the listeners were asked one at a time";
  EXPECT_EQ(code, 0) << cleanup->errors();
  for (const auto& id : ids) {
    EXPECT_TRUE(contains(cleanup->errors(), "REMOVED:" + id)) << cleanup->errors();
  }
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    EXPECT_EQ(listeners[i]->wait_exit(500ms), -1) << ids[i] << " was not ended";
  }
  for (pid_t pid : stuck) {
    (void)::kill(pid, SIGCONT);
  }
}

// A message typed at a terminal: a hint on how to end it comes first (on a
// pseudo-terminal made by script(1)); piped input gets none.
TEST_F(PelmPosix, ATerminalGetsAHintOnHowToEndTheMessage) {
  if (!fs::exists("/usr/bin/script")) {
    GTEST_SKIP() << "script(1) is missing";
  }
  pelm({"setup", "bob"});
  CliRun piped = pelm({"send", "bob", "alice"}, "piped\n");
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.err.find("Ctrl-D"), std::string::npos) << piped.err;

  platform::Command cmd = command({});
  cmd.args = {"-qec", "'" + cmd.program + "' send bob alice", "/dev/null"};
  cmd.program = "/usr/bin/script";
  CliRun typed = run(cmd, "typed\n\x04");  // Ctrl-D at the start of a line
  EXPECT_EQ(typed.code, 0) << typed.out;
  const std::string hint = "pelm: type the message, then Ctrl-D at the start of a line to send it";
  const auto at = typed.out.find(hint);
  EXPECT_NE(at, std::string::npos) << typed.out;
  EXPECT_LT(at, typed.out.find("SENT:bob")) << typed.out;
  CliRun got = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(plain(got.out), "__REPLY_TO__:alice\npiped\n__REPLY_TO__:alice\ntyped\n");
}

// `list` names its columns on a terminal only: piped, its lines are what
// they always were, the first line a perch's.
TEST_F(PelmPosix, ListNamesItsColumnsOnATerminalOnly) {
  if (!fs::exists("/usr/bin/script")) {
    GTEST_SKIP() << "script(1) is missing";
  }
  ASSERT_EQ(pelm({"setup", "alice"}).code, 0);
  CliRun piped = pelm({"list", "--all"});
  EXPECT_EQ(piped.out.rfind("alice  offline  ", 0), 0u) << piped.out;

  platform::Command cmd = command({});
  cmd.args = {"-qec", "'" + cmd.program + "' list --all", "/dev/null"};
  cmd.program = "/usr/bin/script";
  CliRun shown = run(cmd);
  EXPECT_EQ(shown.code, 0) << shown.out;
  EXPECT_TRUE(contains(shown.out, "ID     STATUS   AGE  DETAILS\r\nalice  offline  ")) << shown.out;
}

// Output that cannot be written (here: standard output on /dev/full, where
// every write fails) fails the command with one line saying so, whatever
// the command; a message that could not be printed is not lost.
TEST_F(PelmPosix, OutputThatCannotBeWrittenIsAFailure) {
  pelm({"setup", "full"});
  ASSERT_EQ(pelm({"live", "psyche-upload", "full"}, "notes").code, 0);
  ASSERT_EQ(pelm({"deliver", "full", "x"}, "kept\n").code, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},
      {"--version"},
      {"poll", "--help"},
      {"list", "--all"},
      {"session-resume"},
      {"live", "psyche-download", "full"},
      {"poll", "full", "--once"},
  };
  for (const auto& args : commands) {
    platform::Command cmd = command(args);
    cmd.args.insert(cmd.args.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/full", cmd.program});
    cmd.program = "/bin/sh";
    CliRun full = run(cmd);
    EXPECT_EQ(full.code, 1) << args[0] << " " << full.err;
    EXPECT_TRUE(contains(full.err, "pelm: cannot write to standard output: ")) << full.err;
  }
  EXPECT_EQ(plain(pelm({"poll", "full", "--once"}).out), "__REPLY_TO__:x\nkept\n");
}

}  // namespace
}  // namespace pelm_test
