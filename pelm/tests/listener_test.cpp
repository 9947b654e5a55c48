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

// `list` and `stop` probe a listener's lock by taking it for an instant; a
// listener starting in that instant still starts.
TEST_F(PelmListener, ListenerStartsThroughABriefProbeOfItsLock) {
  pelm({"setup", "probed"});
  auto taken = platform::FileLock::acquire(perch_dir("probed") / "listener.lock");
  ASSERT_TRUE(taken) << taken.error().display();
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

}  // namespace
}  // namespace pelm_test
