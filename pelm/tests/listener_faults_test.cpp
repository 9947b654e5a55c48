// The listener and reply against what a careless host or a hostile store
// does to them: standard streams left closed, a message that cannot be
// moved, a planted giant, a message moving while reply looks for it; and
// what a listener promises about its memory and a durable setup about its
// folders. Linux: shells, /proc and strace (skipped with a reason without
// it).

#include <fstream>
#include <regex>

#include "traced_fixture.hpp"

namespace pelm_test {
namespace {

class PelmListenerFaults : public PelmTracedTest {
 protected:
  std::vector<std::string> messages(const std::string& id, const char* folder) {
    auto names = files_in(perch_dir(id) / folder);
    std::erase_if(names, [](const std::string& n) { return !n.ends_with(".msg"); });
    std::sort(names.begin(), names.end());
    return names;
  }

  // The message the newest reply in `id`'s inbox answers (its reply_to).
  std::string newest_reply_to(const std::string& id) {
    auto names = messages(id, "inbox");
    if (names.empty()) {
      return "no reply";
    }
    std::smatch m;
    std::string text = read_or_empty(perch_dir(id) / "inbox" / names.back());
    return std::regex_search(text, m, std::regex(R"re("reply_to":"([^"]*)")re")) ? m[1].str()
                                                                                 : "no reply_to";
  }
};

// A poll started with standard output closed: the lock file must not take
// descriptor 1 and receive the frame, and a message that was printed
// nowhere is not filed as read; the next poll prints it.
TEST_F(PelmListenerFaults, APollWithStandardOutputClosedFilesNothing) {
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "hello\n").code, 0);
  CliRun closed = run(through_shell(">&-", {"poll", "bob", "--once"}));
  EXPECT_EQ(closed.code, 1) << closed.err;
  EXPECT_TRUE(contains(closed.err, "cannot write to standard output")) << closed.err;
  EXPECT_EQ(read_or_empty(perch_dir("bob") / "listener.lock"), "");
  EXPECT_TRUE(messages("bob", "read").empty());
  CliRun next = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(plain(next.out), "__REPLY_TO__:al\nhello\n");

  // Closed standard input reads as empty, not as some file pelm opened.
  CliRun no_input = run(through_shell("<&-", {"deliver", "bob", "al"}));
  EXPECT_EQ(no_input.code, 2) << no_input.err;
  EXPECT_TRUE(contains(no_input.err, "empty message")) << no_input.err;
}

// reply answers the message that was stored before it started, although a
// listener files that message while reply looks (strace holds reply for
// 2 s): at its look at claimed/ for the message, and at its read of the
// index (the inbox must have been listed before).
TEST_F(PelmListenerFaults, ReplyFindsAMessageThatMovesWhileItLooks) {
  REQUIRE_STRACE(strace);
  for (const char* id : {"al", "bob"}) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
  }
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "old\n").code, 0);
  ASSERT_EQ(pelm({"poll", "bob", "--once"}).code, 0);
  for (const std::string held : {"claimed", "history.idx"}) {
    ASSERT_EQ(pelm({"deliver", "bob", "al"}, "new\n").code, 0);
    const auto waiting = messages("bob", "inbox");
    ASSERT_EQ(waiting.size(), 1u);
    const fs::path path =
        held == "claimed" ? perch_dir("bob") / "claimed" / waiting[0] : perch_dir("bob") / held;
    auto reply = start(traced(strace,
                              {"-o", "/dev/null", "-P", path.string(), "-e",
                               "inject=%file,read:delay_exit=2000000"},
                              {"reply", "al", "bob"}),
                       "answer\n");
    ASSERT_TRUE(reply);
    std::this_thread::sleep_for(500ms);
    CliRun moved = pelm({"poll", "bob", "--once"});
    EXPECT_EQ(moved.code, 0) << moved.err;
    auto code = reply->wait_exit(kTracedLimit);
    if (!code) {
      kill_traced(*reply);
    }
    EXPECT_EQ(code, 0) << held << ": " << reply->errors();
    EXPECT_EQ(newest_reply_to("al"), waiting[0]) << "held at " << held;
  }
}

// `poll --once` that could not move one message out of the inbox (claimed/
// holds a folder of its name) keeps trying, as it says, instead of ending
// with the message left behind: it ends once it has printed it, or fails
// after a bound, the message still waiting.
TEST_F(PelmListenerFaults, PollOnceTriesAgainForWhatItCouldNotTake) {
  for (const char* id : {"stuck", "other"}) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
  }
  for (bool unblocked : {true, false}) {
    SCOPED_TRACE(unblocked ? "unblocked after a while" : "blocked for good");
    // Past its look at claimed/ leftovers (the test hook says so).
    auto cmd = command({"poll", "stuck", "--once"});
    cmd.env.push_back({"PELM_TEST_SCAN_PAUSE_MS", "1"});
    auto listener = start(cmd);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->wait_for_error("test hook", 10s)) << listener->errors();
    ASSERT_EQ(pelm({"send", "other", "x", "--deferred"}, "held back\n").code, 0);
    const auto held = messages("other", "inbox");
    ASSERT_EQ(held.size(), 1u);
    const fs::path blocker = perch_dir("stuck") / "claimed" / held[0];
    fs::create_directories(blocker / "x");
    fs::rename(perch_dir("other") / "inbox" / held[0], perch_dir("stuck") / "inbox" / held[0]);
    ASSERT_EQ(pelm({"send", "stuck", "x"}, "first\n").code, 0);

    EXPECT_TRUE(listener->wait_for_error("cannot take messages out of")) << listener->errors();
    EXPECT_TRUE(listener->wait_for("first\n"));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(listener->running()) << "--once ended with a message left in the inbox";
    if (unblocked) {
      fs::remove_all(blocker);
      EXPECT_EQ(listener->wait_exit(5000ms), 0) << listener->errors();
      EXPECT_EQ(plain(listener->output()), "__REPLY_TO__:x\nfirst\n__REPLY_TO__:x\nheld back\n");
      EXPECT_TRUE(messages("stuck", "inbox").empty());
    } else {
      EXPECT_EQ(listener->wait_exit(10000ms), 1) << listener->errors();
      EXPECT_TRUE(contains(listener->errors(), "could not be taken")) << listener->errors();
      EXPECT_EQ(plain(listener->output()), "__REPLY_TO__:x\nfirst\n");
      EXPECT_EQ(messages("stuck", "inbox"), held);
      fs::remove_all(blocker);
    }
  }
}

// A planted message file with a valid header and a 1 GiB body (sparse) is
// set aside after reading no more than the largest message, so a listener
// under a 1 GiB address-space limit still prints the message behind it.
TEST_F(PelmListenerFaults, AGiantMessageIsSetAsideAndTheRestArrives) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizers need more address space than the limit allows";
  }
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  const std::string giant = "00000000000000000001-1-00000000.msg";
  const std::string header = R"({"from":"evil","to":"bob","time":"2026-01-01T00:00:00.000000000Z",)"
                             R"("deferred":false,"reply_to":"","body_bytes":1073741824})"
                             "\n";
  write_file(perch_dir("bob") / "inbox" / giant, header);
  fs::resize_file(perch_dir("bob") / "inbox" / giant, header.size() + (1u << 30));
  ASSERT_EQ(pelm({"deliver", "bob", "al"}, "behind\n").code, 0);

  CliRun r = run(through_shell("ulimit -v 1048576 &&", {"poll", "bob", "--once"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(plain(r.out), "__REPLY_TO__:al\nbehind\n");
  EXPECT_TRUE(contains(r.err, "setting aside damaged message")) << r.err;
  EXPECT_TRUE(fs::exists(perch_dir("bob") / "corrupt" / giant));
}

// A listener reads ahead at most 4 MiB (or one message): 64 waiting
// messages of 1 MiB are printed without the listener ever holding most of
// them (its peak resident memory, VmHWM, stays far below 64 MiB).
TEST_F(PelmListenerFaults, ReadAheadStaysWithinItsCap) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizers keep freed memory: the peak says nothing here";
  }
  constexpr int kMessages = 64;
  ASSERT_EQ(pelm({"setup", "big"}).code, 0);
  ASSERT_TRUE(deliver_batch("big", kMessages, 1024 * 1024));
  auto listener = start({"poll", "big"});
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->wait_for_count("__END__:", kMessages, 60000ms));
  std::ifstream status("/proc/" + std::to_string(listener->child().id()) + "/status");
  long peak_kib = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      peak_kib = std::stol(line.substr(6));
    }
  }
  ASSERT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 24 * 1024) << "the listener's peak: " << peak_kib << " KiB";
  RecordProperty("listener_peak_kib", static_cast<int>(peak_kib));
}

// PELM_DURABLE=1 setup flushes the perch folder after its atomic replaces
// (ready, info.json), as a durable deliver flushes the inbox, and each folder
// it makes in its parent (the data directory in the home, the pelmery, the
// perch); without it, nothing is flushed.
TEST_F(PelmListenerFaults, DurableSetupSyncsThePerchFolder) {
  REQUIRE_STRACE(strace);
  const fs::path log = home() / "fsync.log";
  for (bool durable : {true, false}) {
    const std::string id = durable ? "synced" : "plain";
    auto cmd =
        traced(strace, {"-o", log.string(), "-y", "-e", "trace=fsync,fdatasync"}, {"setup", id});
    cmd.env.push_back({"PELM_DURABLE", durable ? std::optional<std::string>("1") : std::nullopt});
    CliRun r = run_traced(cmd);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string trace = read_or_empty(log);
    EXPECT_EQ(contains(trace, "<" + perch_dir(id).string() + ">) = 0"), durable) << trace;
    EXPECT_EQ(contains(trace, "fsync("), durable) << trace;
    if (durable) {
      for (const fs::path& parent : {home(), vesk(), vesk() / "pelmery"}) {
        EXPECT_TRUE(contains(trace, "<" + parent.string() + ">)")) << parent << trace;
      }
    }
  }
}

// PELM_DURABLE=1 poll flushes each hand-over move (inbox to claimed/ once
// per batch, claimed/ to read/ once per message) before it prints the next
// message, so that a power cut repeats at most the one being printed.
TEST_F(PelmListenerFaults, DurablePollFlushesEveryHandOver) {
  REQUIRE_STRACE(strace);
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  for (const char* body : {"one\n", "two\n"}) {
    ASSERT_EQ(pelm({"deliver", "me", "al"}, body).code, 0);
  }
  const fs::path log = home() / "fsync.log";
  auto cmd = traced(strace, {"-o", log.string(), "-y", "-e", "trace=fsync,fdatasync"},
                    {"poll", "me", "--once"});
  cmd.env.push_back({"PELM_DURABLE", "1"});
  CliRun r = run_traced(cmd);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(plain(r.out), "__REPLY_TO__:al\none\n__REPLY_TO__:al\ntwo\n");
  const std::string trace = read_or_empty(log);
  auto count = [&](const fs::path& dir) {
    std::size_t n = 0;
    const std::string needle = "<" + dir.string() + ">)";
    for (auto at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_GE(count(perch_dir("me") / "read"), 2u) << trace;
  EXPECT_GE(count(perch_dir("me") / "claimed"), 3u) << trace;
  EXPECT_GE(count(perch_dir("me") / "inbox"), 1u) << trace;
}

// A listener that cannot store the history index drops the old one instead
// of leaving it stale: `reply` then reads the whole history and answers the
// newest message, and the listener said so.
TEST_F(PelmListenerFaults, AnIndexThatCannotBeWrittenIsNotLeftStale) {
  REQUIRE_STRACE(strace);
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  ASSERT_EQ(pelm({"setup", "al"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "me", "al"}, "older\n").code, 0);
  ASSERT_EQ(pelm({"poll", "me", "--once"}).code, 0);
  ASSERT_TRUE(fs::exists(perch_dir("me") / "history.idx"));
  ASSERT_EQ(pelm({"deliver", "me", "al"}, "newer\n").code, 0);
  const std::string newer = files_in(perch_dir("me") / "inbox").at(0);
  // Its renames: its record, the claim, the new index over the old, the
  // filing in read/.
  CliRun poll = run_traced(traced(
      strace, {"-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:error=EIO:when=3"},
      {"poll", "me", "--once"}));
  EXPECT_EQ(poll.code, 0) << poll.err;
  EXPECT_TRUE(contains(poll.err, "reply reads the whole history")) << poll.err;

  CliRun reply = pelm({"reply", "al", "me"}, "answer\n");
  ASSERT_EQ(reply.code, 0) << reply.err;
  auto stored = files_in(perch_dir("al") / "inbox");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(contains(read_or_empty(perch_dir("al") / "inbox" / stored[0]),
                       "\"reply_to\":\"" + newer + "\""))
      << "the reply answers " << read_or_empty(perch_dir("al") / "inbox" / stored[0]);
}

}  // namespace
}  // namespace pelm_test
