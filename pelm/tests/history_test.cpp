// The history: reply's index of the latest message per sender, the
// retention of read/, and a listener working through a backlog larger than
// one batch.

#include <algorithm>
#include <regex>

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

class PelmHistory : public PelmTest {
 protected:
  fs::path index_file(const std::string& id) const { return perch_dir(id) / "history.idx"; }

  std::vector<std::string> names_in(const fs::path& dir) const {
    auto names = files_in(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Delivers `body` from `from` to `to` and returns the stored file's name.
  std::string deliver(const std::string& to, const std::string& from, const std::string& body) {
    auto before = names_in(perch_dir(to) / "inbox");
    CliRun r = pelm({"deliver", to, from}, body);
    EXPECT_EQ(r.code, 0) << r.err;
    auto after = names_in(perch_dir(to) / "inbox");
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? std::string() : added.front();
  }

  // `reply TO me`, then what the reply says it answers (its reply_to), or
  // the NO_MESSAGES marker.
  std::string answered(const std::string& to) {
    auto before = names_in(perch_dir(to) / "inbox");
    CliRun r = pelm({"reply", to, "me"}, "answer\n");
    if (r.code != 0) {
      return contains(r.err, "NO_MESSAGES:me") ? "NO_MESSAGES" : "error: " + r.err;
    }
    auto after = names_in(perch_dir(to) / "inbox");
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    if (added.size() != 1) {
      return "no reply stored";
    }
    std::smatch m;
    std::string text = read_or_empty(perch_dir(to) / "inbox" / added.front());
    return std::regex_search(text, m, std::regex(R"re("reply_to":"([^"]*)")re")) ? m[1].str()
                                                                                 : "no reply_to";
  }

  CliRun poll_once(const std::string& id, std::optional<std::string> keep = std::nullopt) {
    auto cmd = command({"poll", id, "--once"});
    if (keep) {
      cmd.env.push_back({"PELM_HISTORY_KEEP", *keep});
    }
    return run(cmd);
  }

  // A message file as a sender stores it, written straight into `dir`.
  void put_message(const fs::path& dir, const std::string& name, const std::string& from,
                   const std::string& body) {
    write_file(dir / name, R"({"from":")" + from +
                               R"(","to":"me","time":"2026-01-01T00:00:00.000000000Z",)"
                               R"("deferred":false,"reply_to":"","body_bytes":)" +
                               std::to_string(body.size()) + "}\n" + body);
  }
};

TEST_F(PelmHistory, ReplyFindsTheLatestMessageWhereverItIsAndWhateverTheIndex) {
  for (const char* id : {"me", "al", "bo", "cy"}) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
  }
  const std::string al1 = deliver("me", "al", "al 1\n");
  const std::string bo1 = deliver("me", "bo", "bo 1\n");
  const std::string al2 = deliver("me", "al", "al 2\n");
  ASSERT_EQ(poll_once("me").code, 0);
  const std::string written = read_or_empty(index_file("me"));
  ASSERT_FALSE(written.empty());

  // The index in every state reply may find it in: the answers stay those
  // of a full look at the history, and a damaged index is written anew.
  const std::vector<std::pair<std::string, std::string>> states = {
      {"as the listener wrote it", written},
      {"missing", ""},
      {"garbage", "\x01\xff not an index\n"},
      {"cut before its end line", written.substr(0, written.rfind("-- end "))},
      {"naming the wrong sender's message",
       "pelm history index 1\nal " + bo1 + "\nbo " + bo1 + "\n-- end 2\n"},
      {"naming a message that is nowhere",
       "pelm history index 1\nal 00000000000000000009-1-0.msg\nbo " + bo1 + "\n-- end 2\n"},
  };
  for (const auto& [state, text] : states) {
    fs::remove(index_file("me"));
    if (state != "missing") {
      write_file(index_file("me"), text);
    }
    EXPECT_EQ(answered("al"), al2) << "index " << state;
    EXPECT_EQ(answered("bo"), bo1) << "index " << state;
    EXPECT_EQ(answered("cy"), "NO_MESSAGES") << "index " << state;
    EXPECT_EQ(read_or_empty(index_file("me")), written) << "index " << state;
  }

  // Messages not yet handed over count too: waiting, then claimed.
  const std::string al3 = deliver("me", "al", "al 3\n");
  EXPECT_EQ(answered("al"), al3);
  fs::rename(perch_dir("me") / "inbox" / al3, perch_dir("me") / "claimed" / al3);
  EXPECT_EQ(answered("al"), al3);
  EXPECT_EQ(answered("bo"), bo1);
  EXPECT_NE(al1, al2);
}

TEST_F(PelmHistory, RetentionKeepsTheNewestAndTheLatestOfEverySender) {
  for (const char* id : {"me", "al", "bo", "cy"}) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
  }
  const std::string bo1 = deliver("me", "bo", "bo 1\n");
  const std::string cy1 = deliver("me", "cy", "cy 1\n");
  std::vector<std::string> al;
  for (int i = 0; i < 6; ++i) {
    al.push_back(deliver("me", "al", "al " + std::to_string(i) + "\n"));
  }
  ASSERT_EQ(poll_once("me", "3").code, 0);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(names_in(perch_dir("me") / "read"), sorted({bo1, cy1, al[3], al[4], al[5]}));

  // cy's newer message frees its older one; the rest moves along.
  const std::string cy2 = deliver("me", "cy", "cy 2\n");
  ASSERT_EQ(poll_once("me", "3").code, 0);
  EXPECT_EQ(names_in(perch_dir("me") / "read"), sorted({bo1, al[4], al[5], cy2}));

  // A history longer than the limit is cut when a listener starts; with
  // 0, only the latest message of each sender stays.
  const std::string bo2 = deliver("me", "bo", "bo 2\n");
  ASSERT_EQ(poll_once("me", "0").code, 0);
  EXPECT_EQ(names_in(perch_dir("me") / "read"), sorted({al[5], bo2, cy2}));

  // What stays is enough for reply, even with the index rebuilt.
  fs::remove(index_file("me"));
  EXPECT_EQ(answered("al"), al[5]);
  EXPECT_EQ(answered("bo"), bo2);
  EXPECT_EQ(answered("cy"), cy2);
}

// An index that names a file which is nowhere is not trusted by a starting
// listener: retention would otherwise delete the sender's real latest
// message, the one a rebuilt index names, and reply would find nothing.
TEST_F(PelmHistory, AListenerRebuildsAnIndexThatNamesAMissingFile) {
  for (const char* id : {"me", "al"}) {
    ASSERT_EQ(pelm({"setup", id}).code, 0);
  }
  const std::string al1 = deliver("me", "al", "al 1\n");
  ASSERT_EQ(poll_once("me").code, 0);
  write_file(index_file("me"), "pelm history index 1\nal 00000000000000000009-1-0.msg\n-- end 1\n");
  deliver("me", "bo", "bo 1\n");
  ASSERT_EQ(poll_once("me", "0").code, 0);
  EXPECT_TRUE(fs::exists(perch_dir("me") / "read" / al1));
  EXPECT_EQ(answered("al"), al1);
}

TEST_F(PelmHistory, AWrongRetentionSettingIsRefusedBeforeAnythingIsTaken) {
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  deliver("me", "al", "waits\n");
  for (const char* bad : {"-1", "ten", "5 ", "1e3", "1000000001", "99999999999999999999999"}) {
    CliRun r = poll_once("me", bad);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_TRUE(contains(r.err, "PELM_HISTORY_KEEP")) << bad << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << bad;
  }
  EXPECT_EQ(plain(poll_once("me", "").out), "__REPLY_TO__:al\nwaits\n");
}

TEST_F(PelmHistory, ABacklogOfManyBatchesIsPrintedOnceInOrder) {
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  // More than one batch of names, and bodies big enough that reading ahead
  // stops before a batch ends; two messages a killed listener left claimed.
  constexpr int kWaiting = 5000;
  const fs::path inbox = perch_dir("me") / "inbox";
  const fs::path claimed = perch_dir("me") / "claimed";
  auto name = [](int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%020d-1-%08x.msg", 1000 + i, static_cast<unsigned>(i + 2));
    return std::string(buf);
  };
  const std::string big(300 * 1024, 'x');
  std::vector<Frame> expected;
  for (int i : {-2, -1}) {
    put_message(claimed, name(i), "left", "left " + std::to_string(i) + "\n");
    expected.push_back({"left", "left " + std::to_string(i) + "\n"});
  }
  for (int i = 0; i < kWaiting; ++i) {
    std::string from = "s" + std::to_string(i % 7);
    std::string body = std::to_string(i) + (i % 500 == 0 ? big : "") + "\n";
    put_message(inbox, name(i), from, body);
    expected.push_back({from, body});
  }
  CliRun r = poll_once("me");
  EXPECT_EQ(r.code, 0) << r.err;
  auto got = frames(r.out);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "frame " << i;
  }
  EXPECT_TRUE(names_in(inbox).empty());
  EXPECT_TRUE(names_in(claimed).empty());
  // The default retention (the newest 1000, and the latest of "left"), and
  // the index naming each sender's last message.
  EXPECT_EQ(names_in(perch_dir("me") / "read").size(), 1001u);
  int last = kWaiting - 1;
  while (last % 7 != 3) {
    --last;
  }
  ASSERT_EQ(pelm({"setup", "s3"}).code, 0);
  EXPECT_EQ(answered("s3"), name(last));
  ASSERT_EQ(pelm({"setup", "left"}).code, 0);
  EXPECT_EQ(answered("left"), name(-1));
}

// With two unread messages from one sender, `reply` answers the newer.
TEST_F(PelmHistory, ReplyAnswersTheNewerOfTwoUnread) {
  ASSERT_EQ(pelm({"setup", "me"}).code, 0);
  ASSERT_EQ(pelm({"setup", "al"}).code, 0);
  deliver("me", "al", "first\n");
  const std::string second = deliver("me", "al", "second\n");
  EXPECT_EQ(answered("al"), second);
}

}  // namespace
}  // namespace pelm_test
