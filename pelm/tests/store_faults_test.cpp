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

class PelmStoreFaults : public PelmTracedTest {
 protected:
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
  set_session("race");
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);

  auto sender = start(
      traced(strace,
             {"-o", "/dev/null", "-e", "inject=rename,renameat,renameat2:delay_enter=1000000"},
             {"deliver", "bob", "al"}),
      "raced\n");
  ASSERT_TRUE(sender);
  // The sender is waiting at its rename once its .part file exists.
  eventually([&] { return !files_in(perch_dir("bob") / "tmp").empty(); }, 5s, 5ms);
  CliRun cleanup = run_traced(
      traced(strace, {"-o", "/dev/null", "-e", "inject=getdents64:delay_exit=1500000:when=5"},
             {"cleanup-session"}));
  auto sent = sender->wait_exit(kTracedLimit);
  if (!sent) {
    kill_traced(*sender);
    FAIL() << "the sender did not end";
  }
  SCOPED_TRACE("send: " + sender->errors() + "cleanup: " + cleanup.err);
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
    std::string trace = read_file(log);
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
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs as a full disk needs root";
  }
  fs::create_directories(vesk());
  if (::mount("tmpfs", vesk().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{vesk()};
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "first\n").code, 0);
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "second\n").code, 0);
  {
    std::ofstream filler(vesk() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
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
    if (name == "poll") {
      set_session("sess");
      ASSERT_EQ(pelm({"setup", "bob", "--worker"}).code, 0);
      set_session(std::nullopt);
      ASSERT_EQ(pelm({"deliver", "bob", "al"}, "one\n").code, 0);
      ASSERT_EQ(pelm({"deliver", "bob", "al"}, "two\n").code, 0);
    } else if (name == "reply") {
      ASSERT_EQ(pelm({"setup", "al"}).code, 0);
      ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
      ASSERT_EQ(pelm({"deliver", "bob", "al"}, "question\n").code, 0);
      ASSERT_EQ(pelm({"poll", "bob", "--once"}).code, 0);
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
    CliRun clean = run_traced(
        injected_command(strace, {"-o", log.string(), "-y", "-e",
                                  "trace=open,openat,read,write,close,rename,renameat,"
                                  "renameat2,stat,lstat,newfstatat,statx,fstat,mkdir,mkdirat,"
                                  "fsync,fdatasync,flock,unlink,unlinkat,getdents64"}),
        input());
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

  // Checks one run; `what` names the failed call.
  void check_run(const CliRun& r, const std::string& what) {
    SCOPED_TRACE(what + " failed; exit " + std::to_string(r.code) + "; stderr: " + r.err);
    const std::string name = GetParam().name;
    EXPECT_TRUE(r.code == 0 || r.code == 1);
    EXPECT_FALSE(contains(r.err, "NO_PERCH") || contains(r.err, "NO_MESSAGES"));
    EXPECT_TRUE(r.code == 0 || !r.err.empty());
    if (name == "poll") {
      EXPECT_TRUE(files_in(perch_dir("bob") / "corrupt").empty()) << "a message was set aside";
      std::string record = read_file(perch_dir("bob") / "info.json");
      EXPECT_TRUE(contains(record, R"("session_id":"sess")") &&
                  contains(record, R"("state":"working")"))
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
    std::string file = read_file(perch_dir(target) / "inbox" / stored[0]);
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
    CliRun r = run_traced(
        injected_command(strace,
                         {"-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                          "inject=" + syscall + ":error=EIO:when=" + std::to_string(occurrence)}),
        input());
    check_run(r, syscall + " #" + std::to_string(occurrence));
  }
  RecordProperty("injected_calls", static_cast<int>(calls.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PelmInjection,
    ::testing::Values(Injected{"deliver", {"deliver", "bob", "al"}, "payload\n", false},
                      Injected{"send_durable", {"send", "bob", "al"}, "synced\n", true},
                      Injected{"reply", {"reply", "al", "bob"}, "answer\n", false},
                      Injected{"poll", {"poll", "bob", "--once"}, "", false}),
    [](const ::testing::TestParamInfo<Injected>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelm_test
