// PelmLive sessions: the registry, communing and notes.

#include <algorithm>

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

using PelmLive = PelmTest;

// The word after `commune` is taken as the sender's perch and the message comes on standard input.
// A sender with no perch fails with NO_PERCH, while one that has nobody else to reach still
// succeeds.
TEST_F(PelmLive, CommuneCommandLinesNeverPrintUsage) {
  CliRun unknown = pelm({"live", "commune", "hello"}, "world");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(contains(unknown.err, "NO_PERCH:hello")) << unknown.err;
  pelm({"setup", "communer"});
  CliRun alone = pelm({"live", "commune", "communer"}, "my commune message");
  EXPECT_EQ(alone.code, 0) << alone.err;
  for (const auto& r : {unknown, alone}) {
    EXPECT_FALSE(contains(r.err, "Usage:") || contains(r.err, "usage:")) << r.err;
  }
}

TEST_F(PelmLive, CommuneReachesEveryOtherLivePerch) {
  for (const char* id : {"ann", "bob", "cid", "dan"}) {
    pelm({"setup", id});
  }
  // dan has a perch but never uploads notes, so it stays out of the registry and must receive
  // nothing.
  for (const char* id : {"ann", "bob", "cid"}) {
    EXPECT_EQ(pelm({"live", "psyche-upload", id}, std::string("notes of ") + id).code, 0);
  }
  CliRun r = pelm({"live", "commune"}, "all hands");  // last_used: cid
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(plain(pelm({"poll", "ann", "--once"}).out), "__REPLY_TO__:cid\nall hands\n");
  EXPECT_EQ(plain(pelm({"poll", "bob", "--once"}).out), "__REPLY_TO__:cid\nall hands\n");
  EXPECT_TRUE(fs::is_empty(perch_dir("cid") / "inbox"));
  EXPECT_TRUE(fs::is_empty(perch_dir("dan") / "inbox"));  // not live

  CliRun notes = pelm({"live", "psyche-download", "bob"});
  EXPECT_EQ(notes.out, "notes of bob");
  // Signing off takes bob out of the list, keeps the others in their order, and leaves last_used
  // empty rather than falling back to cid.
  EXPECT_EQ(pelm({"live", "signoff", "false", "bob"}).code, 0);
  EXPECT_EQ(read_or_empty(home() / ".claude" / "LIVE_AGENT_IDS.json"),
            R"({"ids":["ann","cid"],"last_used":""})");
}

// A registry that another tool wrote may name a peer twice: it gets the
// message once.
TEST_F(PelmLive, CommuneReachesAPeerListedTwiceOnce) {
  for (const char* id : {"me", "bob"}) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
  }
  write_file(home() / ".claude" / "LIVE_AGENT_IDS.json",
             R"({"ids":["me","bob","bob"],"last_used":"me"})");
  CliRun r = pelm({"live", "commune"}, "once\n");
  EXPECT_EQ(r.code, 0) << r.err;
  // Equal first and last positions mean at most one SENT:bob; the poll below shows that the one
  // message did arrive.
  EXPECT_EQ(r.err.find("SENT:bob"), r.err.rfind("SENT:bob")) << r.err;
  EXPECT_EQ(plain(pelm({"poll", "bob", "--once"}).out), "__REPLY_TO__:me\nonce\n");
}

// A peer that cannot be stored for (its tmp/ is a file) does not keep the
// message from the peers after it: each outcome is reported, and the
// command fails.
TEST_F(PelmLive, CommuneTriesEveryPeerAndFailsIfAnyFailed) {
  for (const char* id : {"ann", "bob", "cid", "dan"}) {
    pelm({"setup", id});
    EXPECT_EQ(pelm({"live", "psyche-upload", id}, "n").code, 0);
  }
  // A plain file in place of tmp/ makes storing fail for ann alone. ann was registered first, so
  // bob and cid show that the loop goes on after a failure.
  fs::remove_all(perch_dir("ann") / "tmp");
  write_file(perch_dir("ann") / "tmp", "");
  CliRun r = pelm({"live", "commune", "dan"}, "all hands");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "cannot create")) << r.err;
  EXPECT_TRUE(contains(r.err, "SENT:bob\nSENT:cid\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "SENT:ann")) << r.err;
  // Of the four live perches dan is the sender, which leaves 3 to reach, and ann's failure leaves
  // 2.
  EXPECT_TRUE(contains(r.err, "reached 2 of 3 live perches")) << r.err;
  EXPECT_EQ(plain(pelm({"poll", "bob", "--once"}).out), "__REPLY_TO__:dan\nall hands\n");
  EXPECT_EQ(plain(pelm({"poll", "cid", "--once"}).out), "__REPLY_TO__:dan\nall hands\n");
  EXPECT_TRUE(fs::is_empty(perch_dir("ann") / "inbox"));
}

TEST_F(PelmLive, ConcurrentRegistryUpdatesLoseNothing) {
  constexpr int kSessions = 12;
  // The perches are set up one after another, so that the uploads below race on the registry and
  // not on setup.
  for (int i = 0; i < kSessions; ++i) {
    pelm({"setup", "s" + std::to_string(i)});
  }
  std::vector<std::thread> sessions;
  std::atomic<int> failures{0};
  for (int i = 0; i < kSessions; ++i) {
    // `i` is copied because the loop changes it while threads run. `failures` is shared by
    // reference, so the threads must be joined before it is read.
    sessions.emplace_back([&, i] {
      auto r = platform::run_captured(command({"live", "psyche-upload", "s" + std::to_string(i)}),
                                      std::string("n"));
      if (!r || r.value().status.code() != 0) {
        ++failures;
      }
    });
  }
  for (auto& t : sessions) {
    t.join();
  }
  EXPECT_EQ(failures.load(), 0);
  std::string registry = read_or_empty(home() / ".claude" / "LIVE_AGENT_IDS.json");
  for (int i = 0; i < kSessions; ++i) {
    // The quotes are part of the search: without them s1 would also be found in "s10" or "s11".
    EXPECT_TRUE(contains(registry, "\"s" + std::to_string(i) + "\"")) << registry;
  }
  EXPECT_TRUE(files_in(home() / ".claude").size() <= 3u);  // no temporary files left
}

}  // namespace
}  // namespace pelm_test
