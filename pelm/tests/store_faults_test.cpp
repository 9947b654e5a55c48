// The store under failing system calls, a full disk and races that need a
// precise interleaving. System calls are failed or delayed with strace's
// fault injection (Linux), which needs no hook in the code; the full disk is
// a small tmpfs mounted for the test (root only). Without these, the tests
// skip and say why.

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "traced_fixture.hpp"

namespace pelm_test {
namespace {

// A small tmpfs mounted on a test's data directory, to be filled up; it is
// unmounted when the test ends.
struct SmallDisk {
  fs::path at;
  explicit SmallDisk(fs::path where) : at(std::move(where)) {}
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() { ::umount2(at.c_str(), MNT_DETACH); }
};

// Fills the file system of `disk` to the last block.
void fill(const SmallDisk& disk) {
  std::ofstream filler(disk.at / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

#define REQUIRE_SMALL_DISK(var)                                                   \
  if (::geteuid() != 0) {                                                         \
    GTEST_SKIP() << "mounting a small tmpfs as a full disk needs root";           \
  }                                                                               \
  fs::create_directories(vesk());                                                 \
  if (::mount("tmpfs", vesk().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) { \
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);             \
  }                                                                               \
  const SmallDisk var(vesk())

class PelmStoreFaults : public PelmTracedTest {
 protected:
  // Sets up bob for session "race" and starts `deliver bob al` with `body`,
  // held for 1 s at its rename into the inbox, past its check of the perch;
  // returns once its .part file exists.
  std::unique_ptr<Background> start_held_sender(const std::string& strace,
                                                const std::string& body) {
    set_session("race");
    EXPECT_EQ(pelm({"setup", "bob"}).code, 0);
    auto sender = start(
        traced(strace,
               {"-o", "/dev/null", "-e", "inject=rename,renameat,renameat2:delay_enter=1000000"},
               {"deliver", "bob", "al"}),
        body);
    EXPECT_TRUE(eventually([&] { return !files_in(perch_dir("bob") / "tmp").empty(); }, 5s, 5ms))
        << "the held sender wrote no .part file";
    return sender;
  }

  // Races a removal of bob (`args`) against a send of "raced\n" held past
  // its check of the perch (start_held_sender): the removal's third listing
  // (claimed/, after its count of the inbox) is delayed until the sender's
  // message is in. Returns the sender's exit status, and the removal's run
  // in `removal`; nothing, having failed the test, when the sender hung.
  std::optional<int> race_a_held_send(const std::string& strace, std::vector<std::string> args,
                                      CliRun* removal) {
    auto sender = start_held_sender(strace, "raced\n");
    if (!sender) {
      ADD_FAILURE() << "the sender did not start";
      return std::nullopt;
    }
    *removal = run_traced(
        traced(strace, {"-o", "/dev/null", "-e", "inject=getdents64:delay_exit=1500000:when=5"},
               std::move(args)));
    auto sent = sender->wait_exit(kTracedLimit);
    if (!sent) {
      kill_traced(*sender);
      ADD_FAILURE() << "the sender did not end";
    }
    SCOPED_TRACE("send: " + sender->errors() + "removal: " + removal->err);
    return sent;
  }

  std::vector<std::string> messages(const std::string& id, const char* folder) {
    std::vector<std::string> found;
    for (auto& name : files_in(perch_dir(id) / folder)) {
      if (fs::path(name).extension() == ".msg") {
        found.push_back(std::move(name));
      }
    }
    return found;
  }
};

// A perch with nothing unread is cleaned up while a send to it runs. The
// sender passed its check of the perch before the clean-up began, and puts
// its message in the inbox right after the clean-up counted an empty inbox
// (the sender's rename is delayed, and so is the clean-up's listing of
// claimed/, which follows its count of the inbox). The send may fail
// cleanly; a send that reports success leaves its message for the next poll.
TEST_F(PelmStoreFaults, CleanupRacingASendKeepsWhatWasSent) {
  REQUIRE_STRACE(strace);
  CliRun cleanup;
  const std::optional<int> sent = race_a_held_send(strace, {"cleanup-session"}, &cleanup);
  ASSERT_TRUE(sent);
  EXPECT_EQ(cleanup.code, 0);
  if (*sent != 0) {
    EXPECT_EQ(*sent, 1);
    EXPECT_FALSE(fs::exists(perch_dir("bob") / "inbox")) << "a failed send left a perch behind";
  } else {
    EXPECT_TRUE(contains(cleanup.err, "KEPT:bob"));
    CliRun got = pelm({"poll", "bob", "--once"});
    EXPECT_EQ(plain(got.out), "__REPLY_TO__:al\nraced\n");
  }
}

// `remove` takes the same path: a send racing it the same way either fails
// cleanly and leaves no perch, or reports success, and then the perch is
// kept with the message for the next poll and remove says so (exit 1).
TEST_F(PelmStoreFaults, RemoveRacingASendKeepsWhatWasSent) {
  REQUIRE_STRACE(strace);
  CliRun removal;
  const std::optional<int> sent = race_a_held_send(strace, {"remove", "bob"}, &removal);
  ASSERT_TRUE(sent);
  if (*sent != 0) {
    EXPECT_EQ(*sent, 1);
    EXPECT_EQ(removal.code, 0);
    EXPECT_TRUE(contains(removal.err, "REMOVED:bob"));
    EXPECT_FALSE(fs::exists(perch_dir("bob") / "inbox")) << "a failed send left a perch behind";
  } else {
    EXPECT_EQ(removal.code, 1);
    EXPECT_TRUE(contains(removal.err, "KEPT:bob\npelm: bob holds 1 unread message;"));
    CliRun got = pelm({"poll", "bob", "--once"});
    EXPECT_EQ(plain(got.out), "__REPLY_TO__:al\nraced\n");
  }
}

// With PELM_DURABLE=1 a deliver flushes the message file before its rename
// and the inbox after it; without, it flushes nothing.
TEST_F(PelmStoreFaults, DurableDeliverSyncsTheMessageAndTheInbox) {
  REQUIRE_STRACE(strace);
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  const fs::path log = home() / "fsync.log";
  for (bool durable : {true, false}) {
    auto cmd = traced(strace, {"-o", log.string(), "-y", "-e", "trace=fsync,fdatasync"},
                      {"deliver", "bob", "al"});
    cmd.env.push_back({"PELM_DURABLE", durable ? std::optional<std::string>("1") : std::nullopt});
    CliRun r = run_traced(cmd, "durable\n");
    EXPECT_EQ(r.code, 0) << r.err;
    std::string trace = read_or_empty(log);
    const std::string tmp = (perch_dir("bob") / "tmp").string() + "/";
    const std::string inbox = (perch_dir("bob") / "inbox").string() + ">) = 0";
    bool file_synced = false;
    for (auto pos = trace.find(tmp); pos != std::string::npos; pos = trace.find(tmp, pos + 1)) {
      auto end = trace.find('>', pos);
      file_synced = file_synced || trace.compare(end - 5, 5, ".part") == 0;
    }
    EXPECT_EQ(file_synced, durable) << trace;
    EXPECT_EQ(contains(trace, inbox), durable) << trace;
    EXPECT_EQ(contains(trace, "fsync("), durable) << trace;
  }
}

// With the data directory's file system full, a listener still hands over
// what waits (that only renames files); its record update is passed over
// with a warning. A send fails cleanly and leaves nothing behind.
TEST_F(PelmStoreFaults, AFullDiskDoesNotStopAListener) {
  REQUIRE_SMALL_DISK(disk);
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "first\n").code, 0);
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "second\n").code, 0);
  fill(disk);
  CliRun refused = pelm({"deliver", "bob", "al"}, std::string(64 * 1024, 'x'));
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_TRUE(files_in(perch_dir("bob") / "tmp").empty());
  EXPECT_EQ(messages("bob", "inbox").size(), 2u);

  CliRun got = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(plain(got.out), "__REPLY_TO__:al\nfirst\n__REPLY_TO__:al\nsecond\n");
  EXPECT_TRUE(contains(got.err, "cannot update")) << got.err;
  EXPECT_EQ(messages("bob", "read").size(), 2u);
}

// With the disk full, `stop` cannot write its request: it goes straight to
// terminating the listener (the lock's holder); so does `reboot`, and
// `stop --all` stops every listener, not only those before the first
// failure.
TEST_F(PelmStoreFaults, StopOnAFullDiskTerminatesTheListener) {
  REQUIRE_SMALL_DISK(disk);
  const std::vector<std::string> ids = {"s1", "s2", "s3"};
  std::vector<std::unique_ptr<Background>> listeners;
  for (const auto& id : ids) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
    listeners.push_back(start({"poll", id}));
    ASSERT_TRUE(listeners.back());
  }
  ASSERT_TRUE(wait_online(ids));
  fill(disk);

  CliRun one = pelm({"stop", "s1"});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_TRUE(contains(one.err, "STOPPED:s1")) << one.err;
  EXPECT_EQ(listeners[0]->wait_exit(5000ms), -1) << "s1 was not terminated";

  // reboot stops the same way; the record it cannot rewrite is passed over.
  CliRun reboot = pelm({"reboot", "s2"});
  EXPECT_EQ(reboot.code, 0) << reboot.err;
  EXPECT_TRUE(contains(reboot.err, "READY:s2")) << reboot.err;
  EXPECT_TRUE(contains(reboot.err, "cannot update")) << reboot.err;
  EXPECT_EQ(listeners[1]->wait_exit(5000ms), -1) << "s2 was not terminated";

  listeners.push_back(start({"poll", "s2"}));
  ASSERT_TRUE(listeners.back() && wait_online({"s2", "s3"}));
  CliRun all = pelm({"stop", "--all"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_TRUE(contains(all.err, "STOPPED:all")) << all.err;
  for (std::size_t i = 2; i < listeners.size(); ++i) {
    const std::string& id = i == 2 ? ids[2] : ids[1];
    EXPECT_TRUE(contains(all.err, "terminating the listener of " + id)) << all.err;
    EXPECT_EQ(listeners[i]->wait_exit(5000ms), -1) << id << " was not terminated";
  }
  EXPECT_EQ(pelm({"list"}).out, "");
}

// A clean-up killed, or failing once, at each step of removing a perch
// strands nothing: the perch and every message that a send reported stay
// where `list --all`, `poll` and `send` reach them.
TEST_F(PelmStoreFaults, CleanupKilledOrFailingMidwayStrandsNothing) {
  REQUIRE_STRACE(strace);
  const std::string renames = "rename,renameat,renameat2";
  struct Case {
    const char* name;
    std::string inject;  // on the clean-up's renames: #1 marks, #2 restores
  };
  const std::vector<Case> cases = {
      {"killed before restoring ready", "signal=SIGKILL:when=2"},
      {"restoring ready fails once", "error=EIO:when=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_session("sess");
    ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
    ASSERT_EQ(pelm({"deliver", "bob", "al"}, "kept\n").code, 0);
    CliRun cleanup =
        run_traced(traced(strace, {"-o", "/dev/null", "-e", "inject=" + renames + ":" + c.inject},
                          {"cleanup-session"}));
    set_session(std::nullopt);
    SCOPED_TRACE("cleanup: " + cleanup.err);
    if (std::string(c.name) == "restoring ready fails once") {
      EXPECT_EQ(cleanup.code, 0);
      EXPECT_TRUE(contains(cleanup.err, "KEPT:bob"));
    }
    EXPECT_TRUE(contains(pelm({"list", "--all"}).out, "bob"));
    CliRun sent = pelm({"deliver", "bob", "al"}, "after\n");
    EXPECT_EQ(sent.code, 0) << sent.err;
    EXPECT_EQ(plain(pelm({"poll", "bob", "--once"}).out),
              "__REPLY_TO__:al\nkept\n__REPLY_TO__:al\nafter\n");
    fs::remove_all(vesk());
  }
}

// A clean-up never moves a perch that holds anything unread (one message is
// enough), not even away and back: a send in that moment would find no
// perch. Its renames are traced; the empty perch is moved, the busy one not.
TEST_F(PelmStoreFaults, CleanupNeverMovesABusyPerch) {
  REQUIRE_STRACE(strace);
  set_session("sess");
  ASSERT_EQ(pelm({"setup", "one"}).code, 0);
  ASSERT_EQ(pelm({"setup", "none"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "one", "al"}, "unread\n").code, 0);
  const fs::path log = home() / "renames.log";
  CliRun r = run_traced(traced(
      strace, {"-o", log.string(), "-e", "trace=rename,renameat,renameat2"}, {"cleanup-session"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "KEPT:one (1 unread)")) << r.err;
  EXPECT_TRUE(contains(r.err, "REMOVED:none")) << r.err;
  const std::string trace = read_or_empty(log);
  auto moved = [&](const std::string& id) {
    return contains(trace, "\"" + perch_dir(id).string() + "\", ");
  };
  EXPECT_TRUE(moved("none")) << trace;
  EXPECT_FALSE(moved("one")) << trace;
  EXPECT_TRUE(fs::exists(perch_dir("one") / "ready"));
}

// A clean-up killed after it moved an empty perch out, where a send that
// had passed its check of the perch put a message just after the count:
// the next `poll --setup` of that id brings the message back.
TEST_F(PelmStoreFaults, AMessageInAPerchMovedOutByAKilledCleanupComesBack) {
  REQUIRE_STRACE(strace);
  auto sender = start_held_sender(strace, "stranded\n");
  ASSERT_TRUE(sender);
  // The move out (the clean-up's second rename) waits until the message is
  // in (the sender's rename comes after 1 s, the move after 2 s), and the
  // clean-up is killed as soon as the folder is out.
  auto cleanup = start(
      traced(strace,
             {"-o", "/dev/null", "-e",
              "inject=rename,renameat,renameat2:delay_enter=2000000:delay_exit=3000000:when=2"},
             {"cleanup-session"}));
  ASSERT_TRUE(cleanup);
  auto moved_out = [&] {
    for (const auto& name : leftovers()) {
      if (name.rfind(".removed/bob-", 0) == 0) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(eventually(moved_out, 10s, 2ms)) << "the clean-up did not move the perch out";
  EXPECT_EQ(sender->wait_exit(kTracedLimit), 0) << sender->errors();
  ASSERT_TRUE(moved_out()) << "the clean-up did not move the perch out: " << cleanup->errors();
  kill_traced(*cleanup);
  set_session(std::nullopt);

  CliRun got = pelm({"poll", "bob", "--setup", "--once"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(plain(got.out), "__REPLY_TO__:al\nstranded\n");
  EXPECT_FALSE(moved_out());
}

// A listener that opened the perch's lock file just before a clean-up took
// the lock and removed the perch takes that lock only afterwards, on the
// removed perch's file: it notices, and listens on the perch as it is then
// (set up again), where `list` shows it, messages reach it and no second
// listener can start beside it.
TEST_F(PelmStoreFaults, AListenerStartingDuringCleanupNeverListensOnARemovedPerch) {
  REQUIRE_STRACE(strace);
  set_session("sess");
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  set_session(std::nullopt);
  // The listener's first lock call on the perch's lock file (its guard) is
  // held back.
  const std::string lock = (perch_dir("bob") / "listener.lock").string();
  auto listener = start(traced(strace,
                               {"-o", "/dev/null", "-P", lock, "-e", "trace=fcntl", "-e",
                                "inject=fcntl:delay_enter=1500000:when=1"},
                               {"poll", "bob", "--setup", "--once"}));
  ASSERT_TRUE(listener);
  ASSERT_TRUE(eventually([&] { return fs::exists(perch_dir("bob") / "listener.lock"); }, 5s, 2ms))
      << "the traced listener never opened its lock file";
  set_session("sess");
  CliRun cleanup = pelm({"cleanup-session"});
  set_session(std::nullopt);
  EXPECT_TRUE(contains(cleanup.err, "REMOVED:bob")) << cleanup.err;
  ASSERT_TRUE(listener->wait_for_error("READY:bob", 10s)) << listener->errors();
  EXPECT_TRUE(wait_online({"bob"}, 5s)) << "the listener is not on the perch";
  CliRun second = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(contains(second.err, "already has a running listener")) << second.err;
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "reached\n").code, 0);
  EXPECT_EQ(listener->wait_exit(10s), 0) << listener->errors();
  EXPECT_EQ(plain(listener->output()), "__REPLY_TO__:al\nreached\n");
}

// `reply` rebuilding a missing index (no listener runs) scans read/ without
// the perch's lock, which a starting listener would find taken: it holds
// the lock only to see that read/ did not change and to write the index,
// with no listing of read/ in between, however long the history.
TEST_F(PelmStoreFaults, ReplyRebuildingTheIndexListsNothingUnderTheLock) {
  REQUIRE_STRACE(strace);
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  ASSERT_EQ(pelm({"setup", "al"}).code, 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(pelm({"deliver", "me", "al"}, "m" + std::to_string(i) + "\n").code, 0);
  }
  ASSERT_EQ(pelm({"poll", "me", "--once"}).code, 0);
  fs::remove(perch_dir("me") / "history.idx");
  // A history that has been quiet for a while, as a long one mostly is.
  fs::last_write_time(perch_dir("me") / "read",
                      fs::last_write_time(perch_dir("me") / "read") - std::chrono::hours(1));

  const fs::path log = home() / "reply.log";
  CliRun r =
      run_traced(traced(strace, {"-o", log.string(), "-y", "-e", "trace=fcntl,getdents64,close"},
                        {"reply", "al", "me"}),
                 "answer\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(perch_dir("me") / "history.idx")) << "the rebuilt index was not stored";
  std::ifstream in(log);
  std::string held;  // "fd<path>" of the perch's lock while it is held
  int listed_under_lock = 0;
  const std::string lock = (perch_dir("me") / "listener.lock").string();
  for (std::string line; std::getline(in, line);) {
    if (held.empty() && line.rfind("fcntl(", 0) == 0 && contains(line, lock) &&
        contains(line, "F_OFD_SETLK") && contains(line, "= 0")) {
      held = line.substr(6, line.find(',') - 6);
    } else if (!held.empty() && line.rfind("close(" + held + ")", 0) == 0) {
      held.clear();
    } else if (!held.empty() && line.rfind("getdents64(", 0) == 0) {
      ++listed_under_lock;
    }
  }
  EXPECT_EQ(listed_under_lock, 0) << read_or_empty(log);
}

// Each system call of a command that touches the store fails in turn (EIO),
// one per run: the command either fails cleanly (exit 1, an error line that
// does not claim a missing perch or message, nothing half-stored) or
// succeeds with every message intact; no message is set aside or lost.
struct Injected {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // empty: a poll, which reads none
  bool durable;
};

void PrintTo(const Injected& c, std::ostream* os) {
  *os << c.name;
}

class PelmInjection : public PelmStoreFaults, public ::testing::WithParamInterface<Injected> {
 protected:
  // The store each run starts from, kept beside the data directory.
  fs::path template_dir() const { return home() / "template"; }

  void prepare() {
    const Injected& c = GetParam();
    const std::string name = c.name;
    if (name == "poll" || name == "poll_setup") {
      set_session("sess");
      ASSERT_EQ(pelm(name == "poll" ? std::vector<std::string>{"setup", "bob", "--worker"}
                                    : std::vector<std::string>{"setup", "bob"})
                    .code,
                0);
      set_session(std::nullopt);
      ASSERT_EQ(pelm({"deliver", "bob", "al"}, "one\n").code, 0);
      ASSERT_EQ(pelm({"deliver", "bob", "al"}, "two\n").code, 0);
    } else if (name == "reply") {
      ASSERT_EQ(pelm({"setup", "al"}).code, 0);
      ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
      ASSERT_EQ(pelm({"deliver", "bob", "al"}, "question\n").code, 0);
      ASSERT_EQ(pelm({"poll", "bob", "--once"}).code, 0);
    } else if (name == "cleanup_busy" || name == "cleanup_empty") {
      // The clean-up runs for session "sess", on bob, which holds a
      // message (kept), or is empty (removed).
      set_session("sess");
      ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
      if (name == "cleanup_busy") {
        ASSERT_EQ(pelm({"deliver", "bob", "al"}, "kept\n").code, 0);
      }
    } else {
      ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
    }
    std::error_code ec;
    for (const char* id : {"al", "bob"}) {
      fs::remove(perch_dir(id) / "wake", ec);  // a FIFO: each listener makes its own
    }
    fs::rename(vesk(), template_dir());
  }

  void restore() {
    fs::remove_all(vesk());
    fs::copy(template_dir(), vesk(), fs::copy_options::recursive);
  }

  platform::Command injected_command(const std::string& strace, std::vector<std::string> how) {
    auto cmd = traced(strace, std::move(how), GetParam().args);
    if (GetParam().durable) {
      cmd.env.push_back({"PELM_DURABLE", "1"});
    }
    return cmd;
  }

  std::optional<std::string> input() const {
    return GetParam().input.empty() ? std::nullopt : std::optional<std::string>(GetParam().input);
  }

  // The calls of one clean run that touch the store: syscall name and its
  // occurrence among all calls of that name.
  std::vector<std::pair<std::string, int>> store_calls(const std::string& strace) {
    const fs::path log = home() / "calls.log";
    restore();
    auto beside = before_run();
    const std::string traced =
        "trace=open,openat,read,write,close,rename,renameat,renameat2,stat,lstat,newfstatat,"
        "statx,fstat,mkdir,mkdirat,fsync,fdatasync,flock,fcntl,unlink,unlinkat,getdents64";
    CliRun clean =
        run_traced(injected_command(strace, {"-o", log.string(), "-y", "-e", traced}), input());
    EXPECT_EQ(clean.code, 0) << clean.err;
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> seen;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      auto paren = line.find('(');
      if (paren == std::string::npos) {
        continue;
      }
      std::string name = line.substr(0, paren);
      int occurrence = ++seen[name];
      if (contains(line, vesk().string())) {
        calls.emplace_back(name, occurrence);
      }
    }
    return calls;
  }

  // What runs beside the command: for `stop`, a listener on bob.
  std::unique_ptr<Background> before_run() {
    if (std::string(GetParam().name) != "stop") {
      return nullptr;
    }
    auto listener = start({"poll", "bob"});
    EXPECT_TRUE(listener && wait_online({"bob"}));
    return listener;
  }

  // Checks one run; `what` names the failed call.
  void check_run(const CliRun& r, const std::string& what, Background* beside) {
    SCOPED_TRACE(what + " failed; exit " + std::to_string(r.code) + "; stderr: " + r.err);
    const std::string name = GetParam().name;
    EXPECT_TRUE(r.code == 0 || r.code == 1);
    EXPECT_FALSE(contains(r.err, "NO_PERCH") || contains(r.err, "NO_MESSAGES"));
    EXPECT_TRUE(r.code == 0 || !r.err.empty());
    if (name == "stop") {
      // Stopped when it says so; otherwise a plain stop still works.
      if (r.code == 0) {
        EXPECT_TRUE(contains(r.err, "STOPPED:bob"));
      } else {
        CliRun again = pelm({"stop", "bob"});
        EXPECT_EQ(again.code, 0) << again.err;
      }
      EXPECT_TRUE(beside->wait_exit(5000ms).has_value()) << "the listener still runs";
      EXPECT_FALSE(fs::exists(perch_dir("bob") / "stop-request")) << "a request was left";
      return;
    }
    if (name == "cleanup_busy" || name == "cleanup_empty") {
      // Nothing is out of reach: the next clean-up finishes what this one
      // left, keeps bob with its message or removes the empty bob, and
      // leaves nothing else.
      const bool busy = name == "cleanup_busy";
      CliRun again = pelm({"cleanup-session"});
      EXPECT_EQ(again.code, 0) << again.err;
      EXPECT_EQ(contains(again.err, "KEPT:bob (1 unread)"), busy) << again.err;
      EXPECT_EQ(pelmery_entries(),
                busy ? std::vector<std::string>{"bob"} : std::vector<std::string>{});
      EXPECT_TRUE(leftovers().empty());
      if (busy) {
        EXPECT_EQ(messages("bob", "inbox").size(), 1u);
      }
      return;
    }
    if (name == "poll" || name == "poll_setup") {
      EXPECT_TRUE(files_in(perch_dir("bob") / "corrupt").empty()) << "a message was set aside";
      std::string record = read_or_empty(perch_dir("bob") / "info.json");
      EXPECT_TRUE(
          contains(record, R"("session_id":"sess")") &&
          contains(record, name == "poll" ? R"("state":"working")" : R"("state":"listener")"))
          << "the record lost its session or state: " << record;
      std::string printed = plain(r.out);
      EXPECT_TRUE(r.code != 0 || !printed.empty()) << "--once ended without a batch";
      if (!messages("bob", "inbox").empty() || !messages("bob", "claimed").empty()) {
        printed += plain(pelm({"poll", "bob", "--once"}).out);
      }
      for (const char* body : {"__REPLY_TO__:al\none\n", "__REPLY_TO__:al\ntwo\n"}) {
        auto first = printed.find(body);
        EXPECT_NE(first, std::string::npos) << "lost: " << body << "printed: " << printed;
        EXPECT_EQ(printed.find(body, first + 1), std::string::npos) << "twice: " << body;
      }
      return;
    }
    const std::string target = name == "reply" ? "al" : "bob";
    auto stored = messages(target, "inbox");
    for (const auto& part : files_in(perch_dir(target) / "tmp")) {
      ADD_FAILURE() << "left in tmp/: " << part;
    }
    if (r.code != 0) {
      EXPECT_TRUE(stored.empty()) << "a failed command stored its message";
      return;
    }
    ASSERT_EQ(stored.size(), 1u);
    std::string file = read_or_empty(perch_dir(target) / "inbox" / stored[0]);
    const std::string& body = GetParam().input;
    EXPECT_TRUE(file.size() > body.size() &&
                file.compare(file.size() - body.size() - 1, std::string::npos, "\n" + body) == 0)
        << file;
  }
};

TEST_P(PelmInjection, EveryFailingStoreCallIsACleanErrorOrHarmless) {
  REQUIRE_STRACE(strace);
  prepare();
  auto calls = store_calls(strace);
  EXPECT_GT(calls.size(), 5u) << "the trace found too few calls that touch the store";
  for (const auto& [syscall, occurrence] : calls) {
    restore();
    auto beside = before_run();
    CliRun r = run_traced(
        injected_command(strace,
                         {"-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                          "inject=" + syscall + ":error=EIO:when=" + std::to_string(occurrence)}),
        input());
    check_run(r, syscall + " #" + std::to_string(occurrence), beside.get());
  }
  RecordProperty("injected_calls", static_cast<int>(calls.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PelmInjection,
    ::testing::Values(Injected{"deliver", {"deliver", "bob", "al"}, "payload\n", false},
                      Injected{"send_durable", {"send", "bob", "al"}, "synced\n", true},
                      Injected{"reply", {"reply", "al", "bob"}, "answer\n", false},
                      Injected{"poll", {"poll", "bob", "--once"}, "", false},
                      Injected{"poll_setup", {"poll", "bob", "--setup", "--once"}, "", false},
                      Injected{"cleanup_busy", {"cleanup-session"}, "", false},
                      Injected{"cleanup_empty", {"cleanup-session"}, "", false},
                      Injected{"stop", {"stop", "bob"}, "", false}),
    [](const ::testing::TestParamInfo<Injected>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelm_test
