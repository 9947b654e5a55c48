// What agent sessions and their hooks rely on: markers, exit statuses and
// where each text goes.

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

// Runs the pelm command line as a child process against perch directories on disk, and checks exit
// codes, the text on each output stream and the files left behind. Perches come either from pelm's
// own setup command or from write_stale_perch, which writes the files directly so that a test can
// choose the pid, state, start time and session. The tests set the caller's session, send or poll
// messages, then compare what was printed with what is stored. The order of steps inside a test
// matters, because later checks build on perches and messages that earlier commands left.
const char* kBirdRecord =
    R"({"pelm_id":"testbird","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})";
// Differs from kBirdRecord only in its id and in the state "working", so a difference in how pelm
// treats the two perches comes from one of those fields.
const char* kWorkerRecord =
    R"({"pelm_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"working"})";

class PelmContract : public PelmTest {
 protected:
  // The perch layout another tool writes by hand: a record of a dead process.
  void write_stale_perch(const std::string& id, const std::string& record) {
    // Creating the inbox also creates the perch directory above it, which has to exist before the
    // two files below are written.
    fs::create_directories(perch_dir(id) / "inbox");
    write_file(perch_dir(id) / "ready", "");
    write_file(perch_dir(id) / "info.json", record);
  }
};

TEST_F(PelmContract, EmptyHomeCommandsSucceed) {
  struct Case {
    std::vector<std::string> args;
    std::string err_marker;
  };
  const Case cases[] = {
      {{"list"}, "No online listeners. Pass --all to include offline."},
      {{"stop", "nosuchid"}, "STOPPED:nosuchid"},
      {{"stop", "--all"}, "STOPPED:all"},
      {{"cleanup-session"}, ""},
      {{"session-resume"}, ""},
  };
  for (const auto& c : cases) {
    CliRun r = pelm(c.args);
    EXPECT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(contains(r.err, c.err_marker)) << r.err;
    // The notice that nobody is online goes to stderr, so a script reading the stdout of list gets
    // no lines at all.
    if (c.args[0] == "list") {
      EXPECT_EQ(r.out, "");
    }
  }
  // Stopping an id that has no perch reports success, but must not create a directory for it as a
  // side effect.
  EXPECT_FALSE(fs::exists(vesk() / "pelmery" / "nosuchid"));
}

TEST_F(PelmContract, SetupRegistersAPerch) {
  set_session("sess-1");
  CliRun r = pelm({"setup", "testid"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.err, "READY:testid")) << r.err;
  EXPECT_TRUE(fs::exists(perch_dir("testid") / "ready"));
  EXPECT_TRUE(fs::is_directory(perch_dir("testid") / "inbox"));
  std::string info = read_or_empty(perch_dir("testid") / "info.json");
  // rfind with position 0 is a "starts with" test. The record is checked in three pieces because
  // the pid and the start time differ on each run; the fixed text around them, including the field
  // order, is pinned.
  EXPECT_TRUE(info.rfind(R"({"pelm_id":"testid","pid":)", 0) == 0) << info;
  EXPECT_TRUE(contains(info, R"(,"mode":"listen","started":")")) << info;
  EXPECT_TRUE(contains(info, R"(Z","session_id":"sess-1","state":"listener"})")) << info;
}

// VESK_HOME is UTF-8 text on every platform: a data directory whose name is
// not ASCII is used exactly as named.
TEST_F(PelmContract, NonAsciiDataDirectoryIsUsedAsNamed) {
  const fs::path data = home() / fs::path(u8"d\u00e4t\u00e4 \u00f1");
  const std::u8string utf8 = data.u8string();
  platform::Command cmd = command({"setup", "testid"});
  // u8string() yields char8_t characters in C++20, while the environment entry takes a
  // std::string, so the bytes are copied over unchanged and stay UTF-8.
  cmd.env.push_back({"VESK_HOME", std::string(utf8.begin(), utf8.end())});
  platform::Result<platform::Output> r = platform::run_captured(cmd, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(r.value().status.code(), 0) << r.value().err;
  EXPECT_TRUE(fs::exists(data / "pelmery" / "testid" / "ready"));
}

// Without VESK_HOME, or with it empty, the data directory is the home's
// .vesk; with no home either, a command fails with one line naming both.
TEST_F(PelmContract, DataDirectoryFallsBackToTheHome) {
  const fs::path other_home = home() / "other home";
  fs::create_directories(other_home);
  const struct {
    const char* what;
    std::optional<std::string> vesk;
    bool has_home;
  } cases[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"empty, no home", "", false},
  };
  for (const auto& c : cases) {
    platform::Command cmd = command({"setup", "testid"});
    // An entry without a value stands for a variable that is not set, which is how the "unset"
    // case differs from the "empty" one.
    cmd.env.push_back({"VESK_HOME", c.vesk});
    const std::optional<std::string> home_value =
        c.has_home ? std::optional<std::string>(other_home.string()) : std::nullopt;
    cmd.env.push_back({"HOME", home_value});
    // HOME and USERPROFILE always get the same value, so the test holds whichever of the two a
    // platform uses for the home directory. In the last case both must be absent, or the command
    // would still find a home.
    cmd.env.push_back({"USERPROFILE", home_value});
    CliRun r = run(cmd);
    if (c.has_home) {
      EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
      EXPECT_TRUE(fs::exists(other_home / ".vesk" / "pelmery" / "testid" / "ready")) << c.what;
    } else {
      EXPECT_EQ(r.code, 1) << c.what;
      EXPECT_EQ(r.err, "pelm: cannot find the data directory: set VESK_HOME or HOME\n") << c.what;
    }
    // The fixture's usual data directory must stay absent too: a perch there would mean the
    // override had not taken effect.
    EXPECT_FALSE(fs::exists(vesk())) << c.what;
    // Clears the fallback directory between cases. Without this, the ready file from "unset" would
    // satisfy the check for "empty" even if that run had stored nothing.
    fs::remove_all(other_home / ".vesk");
  }
}

TEST_F(PelmContract, DeliverSpoolsForALaterPollExactly) {
  pelm({"setup", "spooltest"});
  // The length is given because the text holds a NUL byte: built from the literal alone, the
  // string would end after "bin". The 13 bytes also include an invalid UTF-8 byte and a CR LF
  // pair, all of which must come back unchanged.
  std::string binary("bin\0ary\xff\r\nend", 13);
  CliRun first = pelm({"deliver", "spooltest", "sender2"}, "spooled message\n");
  EXPECT_EQ(first.code, 0);
  EXPECT_TRUE(contains(first.err, "SENT:spooltest")) << first.err;
  auto durable = command({"send", "spooltest", "other"});  // synced to disk
  durable.env.push_back({"PELM_DURABLE", "1"});
  auto second = platform::run_captured(durable, "no newline");
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value().status.code(), 0) << second.value().err;
  EXPECT_EQ(pelm({"send", "spooltest", "bin", "--deferred"}, binary).code, 0);

  CliRun poll = pelm({"poll", "spooltest", "--once"});
  EXPECT_EQ(poll.code, 0) << poll.err;
  // One poll prints all three messages in the order they were sent, the deferred one included.
  // Each body ends in exactly one newline: "no newline" and the binary body gain one, while
  // "spooled message" keeps its own and gets no second.
  EXPECT_EQ(plain(poll.out),
            "__REPLY_TO__:sender2\nspooled message\n__REPLY_TO__:other\nno newline\n"
            "__REPLY_TO__:bin\n" +
                binary + "\n");
  EXPECT_TRUE(files_in(perch_dir("spooltest") / "inbox").empty());
}

TEST_F(PelmContract, DeliverToAnUnknownPerchStoresNothing) {
  CliRun r = pelm({"deliver", "nosuchid", "fromid"}, "msg\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "NO_PERCH:nosuchid")) << r.err;
  EXPECT_FALSE(fs::exists(perch_dir("nosuchid")));
}

TEST_F(PelmContract, ReplyAnswersTheLatestMessageFromThatSender) {
  pelm({"setup", "replier"});
  pelm({"setup", "target"});
  // The second argument is the perch that replies. The target has sent it nothing yet, so there is
  // no message to answer, and NO_MESSAGES names the replier, whose history was searched, not the
  // target.
  CliRun none = pelm({"reply", "target", "replier"}, "too early\n");
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(contains(none.err, "NO_MESSAGES:replier")) << none.err;

  pelm({"deliver", "replier", "target"}, "original message\n");
  pelm({"poll", "replier", "--once"});  // the reply also works for read messages
  CliRun r = pelm({"reply", "target", "replier"}, "reply body\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "REPLIED:target")) << r.err;
  CliRun got = pelm({"poll", "target", "--once"});
  EXPECT_EQ(plain(got.out), "__REPLY_TO__:replier\nreply body\n");
}

TEST_F(PelmContract, CallerIdentityIsNeverGuessed) {
  pelm({"setup", "targetid"});
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  };
  // Each row leaves out the caller's own id, and this test sets neither a session nor a live
  // registry. Only the deliver row has a hint to check: its error must also mention pelm send.
  const Case cases[] = {
      {{"deliver", "targetid"}, "pelm send"},
      {{"send", "sometarget"}, ""},
      {{"reply", "sometarget"}, ""},
      {{"reboot"}, ""},
      {{"live", "psyche-download"}, ""},
      {{"live", "signoff", "true"}, ""},
      {{"live", "commune"}, ""},
  };
  for (const auto& c : cases) {
    CliRun r = pelm(c.args, "body\n");
    EXPECT_EQ(r.code, 1) << c.args[0] << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "Could not determine your perch")) << r.err;
    EXPECT_TRUE(contains(r.err, c.hint)) << r.err;
    // These command lines are well formed, so the failure is exit status 1 without usage text,
    // unlike the status 2 that WrongCommandLinesPrintUsage expects.
    EXPECT_FALSE(contains(r.err, "Usage:") || contains(r.err, "usage:")) << r.err;
  }
  // The deliver row names a perch that does exist, so this shows that a message without a known
  // sender is refused before it is stored.
  EXPECT_TRUE(files_in(perch_dir("targetid") / "inbox").empty());
}

TEST_F(PelmContract, CallerIsFoundThroughTheSessionOrTheLiveRegistry) {
  set_session("sess-a");
  pelm({"setup", "alpha"});
  // beta and gamma are set up without a session, which leaves alpha as the only perch that
  // "sess-a" can lead to.
  set_session(std::nullopt);
  pelm({"setup", "beta"});
  pelm({"setup", "gamma"});

  set_session("sess-a");
  EXPECT_EQ(pelm({"deliver", "beta"}, "from session\n").code, 0);
  set_session(std::nullopt);
  write_file(home() / ".claude" / "LIVE_AGENT_IDS.json",
             R"({"ids":["gamma"],"last_used":"gamma"})");
  EXPECT_EQ(pelm({"send", "beta"}, "from registry\n").code, 0);
  // A last_used naming no perch does not count.
  write_file(home() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":"ghost"})");
  EXPECT_EQ(pelm({"send", "beta"}, "x\n").code, 1);

  CliRun got = pelm({"poll", "beta", "--once"});
  // Only two messages arrive: the send that failed under the "ghost" registry must not have left
  // its "x" in the inbox.
  EXPECT_EQ(plain(got.out),
            "__REPLY_TO__:alpha\nfrom session\n__REPLY_TO__:gamma\nfrom registry\n");
}

// Without FROM, the sender is the session's perch, even when the live
// registry names another: a normal perch before a newer worker perch, and of
// two normal perches the newer one.
TEST_F(PelmContract, TheSessionsNewestNormalPerchSpeaksForIt) {
  auto record = [](const std::string& id, const std::string& state, const std::string& started,
                   const std::string& session) {
    return R"({"pelm_id":")" + id + R"(","pid":0,"mode":"listen","started":")" + started +
           R"(","session_id":")" + session + R"(","state":")" + state + R"("})";
  };
  write_stale_perch("target", record("target", "listener", "2026-01-01T00:00:00Z", ""));
  write_stale_perch("other", record("other", "listener", "2026-05-01T00:00:00Z", "elsewhere"));
  // The registry names "other", a perch of a different session with the latest start time in the
  // table below. If the registry or the date alone decided, "other" would show up as the sender.
  write_file(home() / ".claude" / "LIVE_AGENT_IDS.json",
             R"({"ids":["other"],"last_used":"other"})");
  struct Step {
    std::string add_id, add_state, add_started;
    std::string expected_sender;
  };
  // The perches add up from step to step. First normal-old is alone. Then a worker from April
  // joins, but the normal perch from January still speaks. Last comes normal-new from March: older
  // than the worker, newer than normal-old, and so the new sender.
  const Step steps[] = {
      {"normal-old", "listener", "2026-01-01T00:00:00Z", "normal-old"},
      {"worker-new", "working", "2026-04-01T00:00:00Z", "normal-old"},
      {"normal-new", "listener", "2026-03-01T00:00:00Z", "normal-new"},
  };
  for (const auto& step : steps) {
    write_stale_perch(step.add_id, record(step.add_id, step.add_state, step.add_started, "sess"));
    set_session("sess");
    ASSERT_EQ(pelm({"send", "target"}, "after " + step.add_id + "\n").code, 0);
    set_session(std::nullopt);
    CliRun got = pelm({"poll", "target", "--once"});
    EXPECT_EQ(plain(got.out),
              "__REPLY_TO__:" + step.expected_sender + "\nafter " + step.add_id + "\n")
        << "with " << step.add_id << " added";
  }
  // A perch that pelm set up for the session (listed in the session index)
  // speaks for it while its record carries the session: the records that
  // other tools wrote, newer ones too, are then not looked at.
  set_session("sess");
  ASSERT_EQ(pelm({"setup", "by-pelm"}).code, 0);
  // The start time in 2100 is later than that of by-pelm, which was set up just now, so picking by
  // date would choose this perch.
  write_stale_perch("normal-newest",
                    record("normal-newest", "listener", "2100-01-01T00:00:00Z", "sess"));
  ASSERT_EQ(pelm({"send", "target"}, "listed\n").code, 0);
  set_session(std::nullopt);
  EXPECT_EQ(plain(pelm({"poll", "target", "--once"}).out), "__REPLY_TO__:by-pelm\nlisted\n");
}

TEST_F(PelmContract, StaleRecordsAreOfflineAndWorkersAreNotResumed) {
  write_stale_perch("testbird", kBirdRecord);
  write_stale_perch("testbird-w1", kWorkerRecord);

  CliRun resume = pelm({"session-resume"}, "");
  EXPECT_EQ(resume.code, 0);
  EXPECT_TRUE(contains(resume.out, "testbird")) << resume.out;
  // "testbird" is also the beginning of "testbird-w1", so the check above would pass on the
  // worker's line alone; this one rules that out.
  EXPECT_FALSE(contains(resume.out, "testbird-w1")) << resume.out;

  CliRun list = pelm({"list"});
  EXPECT_EQ(list.out, "");
  EXPECT_TRUE(contains(list.err, "No online listeners.")) << list.err;
  CliRun all = pelm({"list", "--all"});
  // The trailing space tells the two ids apart, since "testbird " does not occur in "testbird-w1
  // ".
  EXPECT_TRUE(contains(all.out, "testbird ")) << all.out;
  EXPECT_TRUE(contains(all.out, "testbird-w1 ")) << all.out;
  EXPECT_FALSE(contains(all.out, "online")) << all.out;

  CliRun stop = pelm({"stop", "testbird"});
  EXPECT_EQ(stop.code, 0);
  EXPECT_TRUE(contains(stop.err, "STOPPED:testbird")) << stop.err;
  // Stopping a perch whose process is gone reports success and leaves its record byte for byte as
  // it was.
  EXPECT_EQ(read_or_empty(perch_dir("testbird") / "info.json"), kBirdRecord);
}

TEST_F(PelmContract, SessionResumeMarksTheCallersSessionFromTheHookPayload) {
  write_stale_perch("testbird", kBirdRecord);
  // This record has no pid, mode, start time or state; the perch must still be listed, as offline.
  write_stale_perch("other", R"({"pelm_id":"other","session_id":"elsewhere"})");
  CliRun r = pelm({"session-resume"}, R"({"session_id":"test-session","hook_event_name":"x"})");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(contains(r.out, "testbird  offline  session test-session  (this session)")) << r.out;
  // Columns line up: the shorter id is padded to the longer one's width.
  EXPECT_TRUE(contains(r.out, "  other     offline  session elsewhere\n")) << r.out;
  EXPECT_EQ(pelm({"session-resume"}, "not json").code, 0);

  // With an unread count on one line, the session column still lines up.
  ASSERT_EQ(pelm({"deliver", "other", "someone"}, "one").code, 0);
  ASSERT_EQ(pelm({"deliver", "other", "someone"}, "two").code, 0);
  CliRun counted = pelm({"session-resume"}, "");
  // The widths add up: "2 unread" takes 8 columns with two spaces on either side, so the line
  // without a count needs 12 spaces between "offline" and "session".
  EXPECT_TRUE(contains(counted.out, "  other     offline  2 unread  session elsewhere\n"))
      << counted.out;
  EXPECT_TRUE(contains(counted.out, "  testbird  offline            session test-session\n"))
      << counted.out;
}

// A hook command whose stdin is a pipe that stays open (an idle pipe
// inherited from a script) gives up on the payload and still answers.
TEST_F(PelmContract, SessionCommandsDoNotWaitForeverOnAnOpenStdin) {
  write_stale_perch("testbird", kBirdRecord);
  for (const char* command_name : {"session-resume", "cleanup-session"}) {
    auto cmd = command({command_name});
    cmd.in = cmd.out = cmd.err = platform::Stdio::Pipe;
    auto child = platform::Child::spawn(cmd);
    ASSERT_TRUE(child) << child.error().display();
    // Holding the write end keeps the child from seeing end of file. If it were dropped here, the
    // child's read would end at once and the test would prove nothing. It is declared before run,
    // so it outlives it, and a hanging child is killed while the pipe is still open.
    auto held_open = child.value().take_stdin();
    Background run(std::move(child).value());  // collects stdout; killed if it hangs
    EXPECT_EQ(run.wait_exit(20s), 0) << command_name << " still waits for its stdin";
    if (std::string(command_name) == "session-resume") {
      EXPECT_TRUE(run.wait_for("testbird")) << run.output();
    }
  }
}

// A hook payload that names no usable session is reported as such, and
// neither command acts on a session it could not read.
TEST_F(PelmContract, HookPayloadsWithoutAUsableSessionAreReported) {
  write_stale_perch("testbird", kBirdRecord);
  struct Case {
    std::string payload;
    std::string why;
  };
  // Several payloads contain the text "test-session", the session testbird belongs to, but in a
  // form that must not count: inside an array, in an object missing its closing brace, or in valid
  // JSON that is too long. The last has 1 << 20 = 1048576 filler bytes, already 1 MiB before the
  // rest of the object is added.
  const Case cases[] = {
      {R"({"session_id":42})", "session_id is a number, not a string"},
      {R"({"session_id":["test-session"]})", "session_id is an array, not a string"},
      {R"({"session_id":""})", "session_id is empty"},
      {R"({"hook_event_name":"SessionEnd"})", "has no session_id"},
      {R"(["test-session"])", "is not a JSON object"},
      {R"({"session_id":"test-session")", "is not JSON"},
      {R"({"session_id":"test-session","pad":")" + std::string(1 << 20, 'x') + R"("})",
       "is over 1 MiB"},
  };
  for (const auto& c : cases) {
    CliRun cleanup = pelm({"cleanup-session"}, c.payload);
    EXPECT_EQ(cleanup.code, 0) << c.why << ": " << cleanup.err;
    EXPECT_TRUE(contains(cleanup.err, "no session to clean up (the hook payload")) << cleanup.err;
    EXPECT_TRUE(contains(cleanup.err, c.why)) << cleanup.err;
    // The perch must survive each bad payload, which also keeps it in place for the next case.
    EXPECT_TRUE(fs::exists(perch_dir("testbird") / "ready")) << c.why;

    CliRun resume = pelm({"session-resume"}, c.payload);
    EXPECT_EQ(resume.code, 0) << c.why << ": " << resume.err;
    EXPECT_TRUE(contains(resume.err, "warning: the hook payload")) << resume.err;
    EXPECT_TRUE(contains(resume.err, c.why)) << resume.err;
    EXPECT_TRUE(contains(resume.out, "testbird")) << resume.out;
    EXPECT_FALSE(contains(resume.out, "(this session)")) << resume.out;
  }
  // Empty input is not reported as a faulty payload; the message names the unset variable instead.
  CliRun none = pelm({"cleanup-session"}, "");
  EXPECT_TRUE(contains(none.err, "(PELM_SESSION_ID is not set)")) << none.err;
  // The same command with a usable payload does remove the perch, so its survival above was due to
  // the payloads. This has to come last, as nothing is left to clean up afterwards.
  CliRun good = pelm({"cleanup-session"}, R"({"session_id":"test-session"})");
  EXPECT_EQ(good.code, 0) << good.err;
  EXPECT_TRUE(contains(good.err, "REMOVED:testbird")) << good.err;
}

TEST_F(PelmContract, CleanupSessionRemovesOnlyPerchesWithNothingUnread) {
  set_session("sess-c");
  pelm({"setup", "empty"});
  pelm({"setup", "busy"});
  // "foreign" is set up outside the session and has nothing unread, so only its missing link to
  // "sess-c" protects it from the cleanup.
  set_session(std::nullopt);
  pelm({"setup", "foreign"});
  pelm({"deliver", "busy", "x"}, "unread\n");

  set_session("sess-c");
  CliRun r = pelm({"cleanup-session"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(perch_dir("empty")));
  EXPECT_TRUE(fs::exists(perch_dir("busy") / "ready"));
  // Keeping the perch is not enough: the unread message itself must still be waiting.
  EXPECT_EQ(files_in(perch_dir("busy") / "inbox").size(), 1u);
  EXPECT_TRUE(fs::exists(perch_dir("foreign") / "ready"));
}

TEST_F(PelmContract, WrongCommandLinesPrintUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string says;  // on stderr, with "Usage:"
  };
  const Case cases[] = {
      {{}, "a command is required"},
      {{"lsit"},
       "pelm: 'lsit' is not a pelm command. Did you mean 'list'?\n"
       "Usage: pelm [OPTIONS] COMMAND\nRun 'pelm --help'"},
      {{"bogus"}, "pelm: 'bogus' is not a pelm command.\nUsage: pelm"},
      {{"--bogus"}, "'--bogus' is not a pelm option."},
      {{"live", "comune"}, "'comune' is not a pelm live command. Did you mean 'commune'?"},
      {{"live"}, "a command is required"},
      {{"deliver"}, "Usage: pelm deliver [OPTIONS] TO [FROM]\n"},
      {{"stop"}, "Usage: pelm stop "},
      {{"stop", "x", "--all"}, "Usage: pelm stop "},
      {{"poll", "x", "--nope"}, "Usage: pelm poll "},
      {{"setup", "a", "b"}, "Usage: pelm setup [OPTIONS] ID\nRun 'pelm setup --help'"},
      {{"live", "signoff", "maybe"}, "Usage: pelm live signoff "},
      {{"poll", "alice", "--setup=false", "--worker"},
       "pelm: '--setup=false': options take no value; write '--setup' or leave it out.\n"
       "Usage: pelm poll "},
  };
  for (const auto& c : cases) {
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    CliRun r = pelm(c.args);
    EXPECT_EQ(r.code, 2) << shown << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "Usage:")) << shown << ": " << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << shown << ": " << r.err;
    EXPECT_EQ(r.out, "") << shown;
    // The list of commands only when none was named.
    const bool named = !c.args.empty() && c.args != std::vector<std::string>{"live"};
    EXPECT_EQ(contains(r.err, "Commands:"), !named) << shown << ": " << r.err;
  }
  // Help that was asked for goes to stdout with status 0, whereas the usage text after a mistake
  // goes to stderr with status 2.
  CliRun help = pelm({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(contains(help.out, "Exit status")) << help.out;
  EXPECT_TRUE(contains(pelm({"setup", "--help"}).out, "Usage: pelm setup [OPTIONS] ID\n"));
}

TEST_F(PelmContract, VersionComesFromTheBuild) {
  CliRun r = pelm({"--version"});
  EXPECT_EQ(r.code, 0) << r.err;
  // PELM_TEST_VERSION has to be defined as a string literal, because it is joined to its
  // neighbours at compile time. The whole output is compared, so an extra line would fail the
  // test.
  EXPECT_EQ(r.out, "pelm " PELM_TEST_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace pelm_test
