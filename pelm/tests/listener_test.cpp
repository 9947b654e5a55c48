// Listeners: waking, deferred sends, hand-over (nothing lost, at most one repeat), stopping.

#include <algorithm>
#include <map>
#include <mutex>
#include <regex>

#include "pelm_fixture.hpp"
#include "platform/file_lock.hpp"

namespace pelm_test {
namespace {

using PelmListener = PelmTest;

TEST_F(PelmListener, DeferredSendWaitsForTheNextWake) {
  // Past its first look at the inbox: the test hook says so.
  auto cmd = command({"poll", "parent", "--setup", "--once"});
  cmd.env.push_back({"PELM_TEST_SCAN_PAUSE_MS", "1"});
  auto listener = start(cmd);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->wait_for_error("test hook", 10s)) << listener->errors();
  EXPECT_EQ(pelm({"send", "parent", "notifier", "--deferred"}, "DEFERRED_NOTICE\n").code, 0);
  EXPECT_FALSE(listener->wait_for("DEFERRED_NOTICE", 500ms)) << listener->output();
  EXPECT_TRUE(listener->running());

  EXPECT_EQ(pelm({"send", "parent", "notifier"}, "REAL_MESSAGE\n").code, 0);
  EXPECT_EQ(listener->wait_exit(5000ms), 0);
  EXPECT_EQ(plain(listener->output()),
            "__REPLY_TO__:notifier\nDEFERRED_NOTICE\n__REPLY_TO__:notifier\nREAL_MESSAGE\n");
}

TEST_F(PelmListener, PollSetupOnceReceivesADelivery) {
  auto listener = start({"poll", "p2ptest", "--setup", "--once"});
  ASSERT_TRUE(listener);
  CliRun sent;
  ASSERT_TRUE(eventually(
      [&] {  // until the listener has registered the perch
        sent = pelm({"deliver", "p2ptest", "sender"}, "hello via tcp\n");
        return sent.code == 0;
      },
      10s, 20ms))
      << sent.err;
  EXPECT_TRUE(contains(sent.err, "SENT:p2ptest")) << sent.err;
  EXPECT_EQ(listener->wait_exit(5000ms), 0);
  EXPECT_TRUE(contains(listener->output(), "hello via tcp")) << listener->output();
}

TEST_F(PelmListener, ConcurrentSendersReachOneListenerExactlyOnce) {
  pelm({"setup", "hub"});
  auto listener = start({"poll", "hub"});
  ASSERT_TRUE(listener);
  constexpr int kSenders = 8;
  constexpr int kEach = 12;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  std::mutex errors_mu;
  std::string errors;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int m = 0; m < kEach; ++m) {
        std::string body = "msg-" + std::to_string(s) + "-" + std::to_string(m) + "\n";
        auto cmd = command({"send", "hub", "s" + std::to_string(s)});
        cmd.in = cmd.out = cmd.err = platform::Stdio::Pipe;
        // Wine's CreateProcess now and then fails with ERROR_INTERNAL_ERROR
        // when many processes start at once. No sender ran then, so the
        // start is simply tried again; anything after the start counts.
        auto child = platform::Child::spawn(cmd);
        for (int retry = 0; !child && retry < 5; ++retry) {
          std::this_thread::sleep_for(50ms);
          child = platform::Child::spawn(cmd);
        }
        std::string error;
        if (!child) {
          error = "cannot start pelm send: " + child.error().display();
        } else {
          auto in = child.value().take_stdin();
          (void)in->write_all(body);
          in->close();
          auto r = child.value().wait_with_output();
          if (!r || r.value().status.code() != 0) {
            error = r ? r.value().err : r.error().display();
          }
        }
        if (!error.empty()) {
          ++failures;
          std::lock_guard lock(errors_mu);
          errors += error + "\n";
        }
      }
    });
  }
  for (auto& t : senders) {
    t.join();
  }
  EXPECT_EQ(failures.load(), 0) << errors;
  EXPECT_TRUE(listener->wait_for_count("__REPLY_TO__:", kSenders * kEach, 30000ms))
      << listener->output();

  std::map<std::string, int> seen;
  std::string out = listener->output();
  std::regex line(R"(msg-\d+-\d+)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    ++seen[it->str()];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSenders) * kEach);
  for (const auto& [body, count] : seen) {
    EXPECT_EQ(count, 1) << body;
  }
  // The last message is filed in read/ just after it is printed.
  const auto all_filed = [&] {
    return files_in(perch_dir("hub") / "read").size() == static_cast<std::size_t>(kSenders) * kEach;
  };
  EXPECT_TRUE(eventually(all_filed, 10s)) << "not every message was filed in read/";
  EXPECT_TRUE(files_in(perch_dir("hub") / "inbox").empty());
  EXPECT_TRUE(files_in(perch_dir("hub") / "claimed").empty());
  EXPECT_EQ(files_in(perch_dir("hub") / "read").size(), static_cast<std::size_t>(kSenders) * kEach);
  EXPECT_FALSE(fs::exists(perch_dir("hub") / "corrupt"));
}

// A message sent while a starting listener sits between its first look at
// the inbox and its first wait (held there by a test hook) is printed: the
// doorbell was armed before that look, so the ring is kept.
TEST_F(PelmListener, ASendJustAfterTheFirstScanIsNotMissed) {
  pelm({"setup", "armed"});
  auto cmd = command({"poll", "armed", "--once"});
  cmd.env.push_back({"PELM_TEST_SCAN_PAUSE_MS", "1500"});
  auto listener = start(cmd);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->wait_for_error("test hook", 10s)) << listener->errors();
  EXPECT_EQ(pelm({"send", "armed", "x"}, "in the window\n").code, 0);
  auto code = listener->wait_exit(10s);
  EXPECT_EQ(code, 0) << "the listener missed a message sent after its first scan";
  EXPECT_EQ(plain(listener->output()), "__REPLY_TO__:x\nin the window\n");
}

// `stop` of a listener that prints a long batch to a slow reader ends it
// between two messages, on request and promptly: the listener has ended
// when `stop` returns, and the next poll prints what it did not.
TEST_F(PelmListener, StopEndsAListenerBetweenMessagesOfALongBatch) {
  pelm({"setup", "long"});
  constexpr int kMessages = 30;
  const std::string filler(64 * 1024, '.');
  ASSERT_TRUE(deliver_batch("long", kMessages, filler.size()));
  auto child = start_bare_poll("long");
  ASSERT_TRUE(child);
  auto out = child.value().take_stdout();
  ASSERT_TRUE(out);
  // About 4 KiB every 10 ms: the whole batch would take about 5 s.
  std::mutex mu;
  std::string first;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      auto n = out->read(buf);
      if (!n || n.value() == 0) {
        return;
      }
      {
        std::lock_guard lock(mu);
        first.append(buf, n.value());
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  auto printed_some = [&] {
    std::lock_guard lock(mu);
    return contains(first, "#1#");
  };
  ASSERT_TRUE(eventually(printed_some, 10s)) << "the listener printed nothing";
  // Ended on request: by the time stop returns, but for the moment between
  // releasing the lock and the end of the process (longer under Wine); else
  // it is killed here.
  CliRun stop;
  auto run_stop = [&](platform::Child&) {
    stop = pelm({"stop", "long"});
    return platform::ok_status();
  };
  auto ended = child.value().stop({run_stop, 2000ms});
  reader.join();
  ASSERT_TRUE(ended) << ended.error().debug();
  EXPECT_EQ(stop.code, 0) << stop.err;
  EXPECT_EQ(ended.value().step, platform::StopStep::Asked)
      << "the listener still ran 2 s after stop returned";
  EXPECT_EQ(ended.value().status.code(), 0)
      << "the listener was not ended on request by the time stop returned: "
      << ended.value().status.debug();
  // What it had read ahead but not printed went back to the inbox.
  EXPECT_TRUE(files_in(perch_dir("long") / "claimed").empty());
  EXPECT_FALSE(files_in(perch_dir("long") / "inbox").empty());

  CliRun second = pelm({"poll", "long", "--once"});
  EXPECT_EQ(second.code, 0);
  first = plain(first);
  second.out = plain(second.out);
  for (int i = 0; i < kMessages; ++i) {
    std::string whole = "__REPLY_TO__:s\n#" + std::to_string(i) + "#" + filler + "\n";
    auto in_first = first.find(whole);
    auto in_second = second.out.find(whole);
    EXPECT_TRUE((in_first == std::string::npos) != (in_second == std::string::npos))
        << "#" << i << "# printed " << (in_first == in_second ? "by neither" : "twice");
  }
}

TEST_F(PelmListener, OneListenerPerPerchAndStopEndsIt) {
  pelm({"setup", "solo"});
  auto first = start({"poll", "solo"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_online({"solo"}));
  EXPECT_TRUE(contains(pelm({"list"}).out, "online"));

  CliRun second = pelm({"poll", "solo", "--once"});
  EXPECT_EQ(second.code, 1);
  EXPECT_TRUE(contains(second.err, "already has a running listener")) << second.err;

  CliRun stop = pelm({"stop", "solo"});
  EXPECT_EQ(stop.code, 0);
  EXPECT_TRUE(contains(stop.err, "STOPPED:solo")) << stop.err;
  EXPECT_EQ(pelm({"list"}).out, "");       // gone once stop returns
  EXPECT_EQ(first->wait_exit(2000ms), 0);  // ended on request, not killed
  // Messages sent while it is offline stay for the next listener.
  EXPECT_EQ(pelm({"deliver", "solo", "late"}, "kept\n").code, 0);
  EXPECT_EQ(plain(pelm({"poll", "solo", "--once"}).out), "__REPLY_TO__:late\nkept\n");
}

// Where `list` and `stop` probe a listener's lock by taking it for an
// instant (Windows), a listener starting in that instant still starts.
TEST_F(PelmListener, ListenerStartsThroughABriefProbeOfItsLock) {
  if (!platform::FileLock::held_test_takes_lock()) {
    GTEST_SKIP() << "a look at a listener's lock takes nothing here";
  }
  pelm({"setup", "probed"});
  auto taken = platform::FileLock::try_acquire(perch_dir("probed") / "listener.lock", 0);
  ASSERT_TRUE(taken && taken.value()) << "the probe could not take the listener byte";
  std::optional<platform::FileLock> probe(std::move(taken).value());
  auto listener = start({"poll", "probed"});
  ASSERT_TRUE(listener);
  std::this_thread::sleep_for(50ms);
  probe.reset();
  ASSERT_TRUE(wait_online({"probed"}));
  EXPECT_TRUE(listener->running());
  EXPECT_EQ(pelm({"stop", "probed"}).code, 0);
  EXPECT_EQ(listener->wait_exit(2000ms), 0);
}

TEST_F(PelmListener, StopAllAndSignoffStopListeners) {
  pelm({"setup", "one"});
  pelm({"setup", "two"});
  auto a = start({"poll", "one"});
  auto b = start({"poll", "two"});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(wait_online({"one", "two"}));
  CliRun stop = pelm({"stop", "--all"});
  EXPECT_EQ(stop.code, 0);
  EXPECT_TRUE(contains(stop.err, "STOPPED:all"));
  EXPECT_EQ(a->wait_exit(2000ms), 0);
  EXPECT_EQ(b->wait_exit(2000ms), 0);

  auto c = start({"poll", "one"});
  ASSERT_TRUE(c);
  ASSERT_TRUE(wait_online({"one"}));
  CliRun off = pelm({"live", "signoff", "true", "one"});
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(c->wait_exit(2000ms), 0);
}

TEST_F(PelmListener, RebootStopsTheListenerAndKeepsMessages) {
  pelm({"setup", "rb"});
  auto listener = start({"poll", "rb"});
  ASSERT_TRUE(listener);
  ASSERT_TRUE(wait_online({"rb"}));
  CliRun r = pelm({"reboot", "rb"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "READY:rb"));
  EXPECT_EQ(listener->wait_exit(2000ms), 0);
  EXPECT_EQ(pelm({"send", "rb", "x"}, "after reboot\n").code, 0);
  EXPECT_EQ(plain(pelm({"poll", "rb", "--once"}).out), "__REPLY_TO__:x\nafter reboot\n");
}

// After a wake the doorbell is drained: a deferred send to a listener that
// was woken before stays unprinted until the next wake.
TEST_F(PelmListener, ADeferredSendAfterAWakeWaitsForTheNext) {
  pelm({"setup", "rung"});
  auto listener = start({"poll", "rung"});
  ASSERT_TRUE(listener && wait_online({"rung"}));
  ASSERT_EQ(pelm({"send", "rung", "x"}, "woke\n").code, 0);
  ASSERT_TRUE(listener->wait_for("woke\n", 5s)) << listener->errors();
  ASSERT_EQ(pelm({"send", "rung", "x", "--deferred"}, "later\n").code, 0);
  EXPECT_FALSE(listener->wait_for("later\n", 700ms)) << listener->output();
  ASSERT_EQ(pelm({"send", "rung", "x"}, "now\n").code, 0);
  EXPECT_TRUE(listener->wait_for("now\n", 5s)) << listener->output();
  EXPECT_TRUE(contains(listener->output(), "later\n"));
  EXPECT_EQ(pelm({"stop", "rung"}).code, 0);
}

// What a starting listener finds left by others does not end it or change
// what it is: a stop request left over (a `stop` killed mid-grace), a
// worker's state when it registers the perch itself (`--setup`).
TEST_F(PelmListener, AStartingListenerIgnoresLeftoversOfEarlierOnes) {
  pelm({"setup", "left"});
  write_file(perch_dir("left") / "stop-request", "4242");
  ASSERT_EQ(pelm({"deliver", "left", "x"}, "after a stop\n").code, 0);
  CliRun got = pelm({"poll", "left", "--once"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(plain(got.out), "__REPLY_TO__:x\nafter a stop\n");

  pelm({"setup", "was-worker", "--worker"});
  ASSERT_EQ(pelm({"deliver", "was-worker", "x"}, "m\n").code, 0);
  ASSERT_EQ(pelm({"poll", "was-worker", "--setup", "--once"}).code, 0);
  EXPECT_TRUE(contains(pelm({"session-resume"}).out, "was-worker"))
      << "poll --setup kept the worker's state";
}

// Temporary files of an atomic replace that a killed command left (older
// than an hour) are swept, as .part files are; fresh ones, which a running
// command may still rename, stay.
TEST_F(PelmListener, StaleTemporaryFilesAreSwept) {
  pelm({"setup", "tidy"});
  ASSERT_EQ(pelm({"live", "psyche-upload", "tidy"}, "n").code, 0);
  const std::vector<fs::path> stale = {
      perch_dir("tidy") / "info.json.tmp-1-2-3", perch_dir("tidy") / "ready.tmp-1-2-3",
      perch_dir("tidy") / "history.idx.tmp-1-2-3", perch_dir("tidy") / "stop-request.tmp-1-2-3",
      home() / ".claude" / "LIVE_AGENT_IDS.json.tmp-1-2-3"};
  const fs::path fresh = perch_dir("tidy") / "info.json.tmp-4-5-6";
  for (const auto& path : stale) {
    write_file(path, "x");
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  write_file(fresh, "x");
  ASSERT_EQ(pelm({"deliver", "tidy", "x"}, "m\n").code, 0);
  ASSERT_EQ(pelm({"poll", "tidy", "--once"}).code, 0);
  ASSERT_EQ(pelm({"live", "psyche-upload", "tidy"}, "n").code, 0);
  for (const auto& path : stale) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  EXPECT_TRUE(fs::exists(fresh));
}

// A damaged message that cannot be set aside (a file stands where corrupt/
// would be made) stays where it is, and the warning says so; the others are
// printed.
TEST_F(PelmListener, ADamagedMessageThatCannotBeSetAsideStays) {
  pelm({"setup", "dam"});
  write_file(perch_dir("dam") / "corrupt", "");
  write_file(perch_dir("dam") / "inbox" / "00000000000000000001-1-0.msg", "damaged");
  ASSERT_EQ(pelm({"deliver", "dam", "x"}, "fine\n").code, 0);
  CliRun got = pelm({"poll", "dam", "--once"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(plain(got.out), "__REPLY_TO__:x\nfine\n");
  EXPECT_TRUE(contains(got.err, "cannot set aside damaged message")) << got.err;
  EXPECT_TRUE(contains(got.err, "stays in")) << got.err;
  EXPECT_TRUE(fs::exists(perch_dir("dam") / "claimed" / "00000000000000000001-1-0.msg"));
}

// A message of the right length whose body was damaged in place (a page of
// zeros, as a power cut can leave on some file systems) fails its checksum
// and is set aside instead of printed.
TEST_F(PelmListener, ABodyDamagedInPlaceIsSetAside) {
  pelm({"setup", "sum"});
  ASSERT_EQ(pelm({"deliver", "sum", "x"}, std::string(5000, 'b')).code, 0);
  const std::string name = files_in(perch_dir("sum") / "inbox").at(0);
  std::string bytes = read_or_empty(perch_dir("sum") / "inbox" / name);
  std::fill(bytes.end() - 1028, bytes.end(), '\0');
  write_file(perch_dir("sum") / "inbox" / name, bytes);
  ASSERT_EQ(pelm({"deliver", "sum", "x"}, "whole\n").code, 0);
  CliRun got = pelm({"poll", "sum", "--once"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(plain(got.out), "__REPLY_TO__:x\nwhole\n");
  EXPECT_TRUE(contains(got.err, "checksum")) << got.err;
  EXPECT_TRUE(fs::exists(perch_dir("sum") / "corrupt" / name));
}

}  // namespace
}  // namespace pelm_test
