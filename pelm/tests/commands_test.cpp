// The commands that manage and show perches: `remove`, `list --json`,
// `session-resume --json` and `history`, run through the real binary.

#include <nlohmann/json.hpp>

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

class PelmCommands : public PelmTest {
 protected:
  // The JSON document a run printed on stdout; a failed test when it is none.
  nlohmann::json document(const CliRun& run) {
    EXPECT_EQ(run.code, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.out;
    return doc;
  }
};

// `remove` ends the listener and removes a perch with nothing unread;
// senders then find no perch, `list` does not show it, and the live registry
// forgets it. A perch with unread messages is refused, saying how many, and
// stays whole; --discard removes it with them.
TEST_F(PelmCommands, RemoveTakesAPerchWithNothingUnreadAndRefusesOneWithUnread) {
  ASSERT_EQ(pelm({"setup", "idle"}).code, 0);
  ASSERT_EQ(pelm({"live", "psyche-upload", "idle"}, "notes").code, 0);
  auto listener = start({"poll", "idle"});
  ASSERT_TRUE(wait_online({"idle"}));
  CliRun removed = pelm({"remove", "idle"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_TRUE(contains(removed.err, "REMOVED:idle")) << removed.err;
  EXPECT_EQ(listener->wait_exit(5s), 0) << "the listener did not end: " << listener->errors();
  EXPECT_FALSE(fs::exists(perch_dir("idle")));
  EXPECT_FALSE(contains(read_or_empty(home() / ".claude" / "LIVE_AGENT_IDS.json"), "idle"));
  CliRun late = pelm({"deliver", "idle", "al"}, "late\n");
  EXPECT_EQ(late.code, 1);
  EXPECT_TRUE(contains(late.err, "NO_PERCH:idle")) << late.err;
  CliRun again = pelm({"remove", "idle"});
  EXPECT_EQ(again.code, 1);
  EXPECT_TRUE(contains(again.err, "NO_PERCH:idle")) << again.err;

  ASSERT_EQ(pelm({"setup", "busy"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "busy", "al"}, "one\n").code, 0);
  ASSERT_EQ(pelm({"deliver", "busy", "al"}, "two\n").code, 0);
  CliRun refused = pelm({"remove", "busy"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err,
                       "KEPT:busy\npelm: busy holds 2 unread messages; read them with 'pelm "
                       "poll busy --once', or discard them with the perch: pelm "
                       "remove busy --discard"))
      << refused.err;
  EXPECT_FALSE(contains(refused.err, "REMOVED:")) << refused.err;
  EXPECT_EQ(pelm({"deliver", "busy", "al"}, "three\n").code, 0) << "the refused perch is gone";
  EXPECT_EQ(plain(pelm({"poll", "busy", "--once"}).out),
            "__REPLY_TO__:al\none\n__REPLY_TO__:al\ntwo\n__REPLY_TO__:al\nthree\n");

  ASSERT_EQ(pelm({"deliver", "busy", "al"}, "unwanted\n").code, 0);
  CliRun discarded = pelm({"remove", "busy", "--discard"});
  EXPECT_EQ(discarded.code, 0) << discarded.err;
  EXPECT_TRUE(contains(discarded.err, "REMOVED:busy")) << discarded.err;
  EXPECT_FALSE(fs::exists(perch_dir("busy")));
}

TEST_F(PelmCommands, RemoveRefusesBadIdsBeforeTouchingAnything) {
  for (const std::string id : {"", "-x", "a/b", "CON"}) {
    CliRun r = pelm({"remove", "--", id});
    EXPECT_EQ(r.code, 2) << id << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(vesk()));
}

// `list --json` and `session-resume --json` print one JSON document: every
// perch with what is known of it, null for what is not.
TEST_F(PelmCommands, JsonListingsAreOneDocumentPerCall) {
  EXPECT_EQ(document(pelm({"list", "--json"})), nlohmann::json::parse(R"({"perches":[]})"));
  set_session("s1");
  ASSERT_EQ(pelm({"setup", "norm"}).code, 0);
  ASSERT_EQ(pelm({"setup", "work", "--worker"}).code, 0);
  set_session(std::nullopt);
  ASSERT_EQ(pelm({"deliver", "work", "al"}, "x\n").code, 0);
  auto listener = start({"poll", "norm"});
  ASSERT_TRUE(wait_online({"norm"}));

  const nlohmann::json online = document(pelm({"list", "--json"}));
  ASSERT_EQ(online["perches"].size(), 1u) << online;
  const nlohmann::json& norm = online["perches"][0];
  EXPECT_EQ(norm["id"], "norm");
  EXPECT_EQ(norm["online"], true);
  EXPECT_EQ(norm["mode"], "normal");
  EXPECT_EQ(norm["session"], "s1");
  EXPECT_TRUE(norm["age_seconds"].is_number_integer()) << norm;
  EXPECT_TRUE(norm["pid"].is_number_integer() && norm["pid"] > 0) << norm;
  EXPECT_EQ(norm["unread"], 0);

  const nlohmann::json all = document(pelm({"list", "--all", "--json"}));
  ASSERT_EQ(all["perches"].size(), 2u) << all;
  const nlohmann::json& work = all["perches"][1];
  EXPECT_EQ(work["id"], "work");
  EXPECT_EQ(work["online"], false);
  EXPECT_EQ(work["mode"], "worker");
  EXPECT_TRUE(work["pid"].is_null()) << work;
  EXPECT_EQ(work["unread"], 1);

  set_session("s1");
  const nlohmann::json resume = document(pelm({"session-resume", "--json"}));
  EXPECT_EQ(resume, nlohmann::json::parse(R"({"perches":[{"id":"norm","online":true,"unread":0,
                                              "session":"s1","this_session":true}]})"));
}

// `history` prints what was handed over in poll's frame, newest last: the
// newest N, or those from one sender. It changes nothing in the store.
TEST_F(PelmCommands, HistoryPrintsHandedOverMessagesNewestLast) {
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  CliRun none = pelm({"history", "me"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(contains(none.err, "no messages in the history of me")) << none.err;

  for (int i = 0; i < 12; ++i) {
    const std::string from = i % 3 == 0 ? "bob" : "al";
    ASSERT_EQ(pelm({"deliver", "me", from}, "m" + std::to_string(i) + "\n").code, 0);
  }
  ASSERT_EQ(pelm({"poll", "me", "--once"}).code, 0);
  ASSERT_EQ(pelm({"deliver", "me", "bob"}, "unread\n").code, 0);
  const auto before = files_in(perch_dir("me") / "read");

  CliRun last = pelm({"history", "me", "-n", "3"});
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(plain(last.out), "__REPLY_TO__:bob\nm9\n__REPLY_TO__:al\nm10\n__REPLY_TO__:al\nm11\n");
  EXPECT_TRUE(contains(last.out, " sender=unverified bytes=3 end=")) << last.out;
  EXPECT_EQ(frames(pelm({"history", "me"}).out).size(), 10u);
  EXPECT_EQ(plain(pelm({"history", "me", "--from", "bob"}).out),
            "__REPLY_TO__:bob\nm0\n__REPLY_TO__:bob\nm3\n__REPLY_TO__:bob\nm6\n"
            "__REPLY_TO__:bob\nm9\n");
  EXPECT_EQ(plain(pelm({"history", "me", "--from", "bob", "-n", "2"}).out),
            "__REPLY_TO__:bob\nm6\n__REPLY_TO__:bob\nm9\n");
  EXPECT_EQ(pelm({"history", "me", "--from", "nobody"}).out, "");

  // Without an index, the sender's messages are found all the same.
  fs::remove(perch_dir("me") / "history.idx");
  EXPECT_EQ(plain(pelm({"history", "me", "--from", "bob", "-n", "1"}).out),
            "__REPLY_TO__:bob\nm9\n");
  EXPECT_EQ(files_in(perch_dir("me") / "read"), before);
  EXPECT_FALSE(fs::exists(perch_dir("me") / "history.idx")) << "history wrote an index";
  EXPECT_EQ(files_in(perch_dir("me") / "inbox").size(), 1u);
}

TEST_F(PelmCommands, HistoryRefusesBadInput) {
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  const std::vector<std::vector<std::string>> bad = {
      {"history", "me", "-n", "0"},       {"history", "me", "-n", "x"},
      {"history", "me", "-n", "-1"},      {"history", "me", "-n", "99999999999999999999999"},
      {"history", "me", "--from", "a/b"}, {"history", "a/b"},
  };
  for (const auto& args : bad) {
    CliRun r = pelm(args);
    EXPECT_EQ(r.code, 2) << args[2] << ": " << r.err;
  }
  CliRun missing = pelm({"history", "nobody"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "NO_PERCH:nobody\npelm: no perch nobody is registered"))
      << missing.err;
}

}  // namespace
}  // namespace pelm_test
