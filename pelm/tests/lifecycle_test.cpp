// What a clean-up that did not finish leaves behind, and who sorts it out.
// The states here are the ones a clean-up killed (or failing) at each of its
// steps leaves: `ready` renamed to `removing` and not restored, and a perch
// folder moved out into `.removed/` and not counted again. The
// interleavings that lead there are forced in store_faults_test.cpp.

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

class PelmLifecycle : public PelmTest {
 protected:
  fs::path pelmery() const { return vesk() / "pelmery"; }

  // A registered perch `id` of session "sess", with `unread` messages from
  // "al" ("m0\n", "m1\n", ...).
  void make_perch(const std::string& id, int unread) {
    set_session("sess");
    ASSERT_EQ(pelm({"setup", id}).code, 0);
    set_session(std::nullopt);
    for (int i = 0; i < unread; ++i) {
      ASSERT_EQ(pelm({"deliver", id, "al"}, "m" + std::to_string(i) + "\n").code, 0);
    }
  }

  // What a clean-up killed after marking the perch leaves.
  void leave_marked(const std::string& id) {
    fs::rename(perch_dir(id) / "ready", perch_dir(id) / "removing");
  }

  // What a clean-up killed after moving the perch out leaves.
  fs::path leave_moved_out(const std::string& id) {
    leave_marked(id);
    fs::path trash = leftover_dir(id);
    fs::rename(perch_dir(id), trash);
    return trash;
  }
};

// A perch left marked `removing` is neither lost nor stuck: the first command
// that meets it while no clean-up runs finishes the decision, so a perch with
// unread messages is registered again (and reachable by send, list, poll), and
// an empty one goes.
TEST_F(PelmLifecycle, APerchLeftMarkedIsRestoredOrRemovedByTheNextCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"send", {"deliver", "bob", "al"}, "late\n"}, {"list", {"list", "--all"}, ""},
      {"poll", {"poll", "bob", "--once"}, ""},      {"history", {"history", "bob"}, ""},
      {"cleanup", {"cleanup-session"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_perch("bob", 1);
    leave_marked("bob");
    set_session("sess");
    CliRun r = pelm(c.args, c.input.empty() ? std::nullopt : std::optional<std::string>(c.input));
    set_session(std::nullopt);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "NO_PERCH")) << r.err;
    EXPECT_TRUE(fs::exists(perch_dir("bob") / "ready"));
    EXPECT_FALSE(fs::exists(perch_dir("bob") / "removing"));
    EXPECT_TRUE(contains(pelm({"list", "--all"}).out, "bob")) << "not listed";
    if (std::string(c.name) != "poll") {
      EXPECT_TRUE(contains(plain(pelm({"poll", "bob", "--once"}).out), "m0\n"));
    }
    fs::remove_all(pelmery());
  }

  // Empty: the clean-up meant to remove it, and that is what happens.
  make_perch("idle", 0);
  leave_marked("idle");
  CliRun sent = pelm({"deliver", "idle", "al"}, "too late\n");
  EXPECT_EQ(sent.code, 1);
  EXPECT_TRUE(contains(sent.err, "NO_PERCH:idle")) << sent.err;
  EXPECT_FALSE(fs::exists(perch_dir("idle")));
  EXPECT_TRUE(leftovers().empty());

  // `remove` takes the decision over, and says what became of the perch.
  make_perch("idle", 0);
  leave_marked("idle");
  CliRun removed = pelm({"remove", "idle"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_TRUE(contains(removed.err, "REMOVED:idle")) << removed.err;
  EXPECT_FALSE(fs::exists(perch_dir("idle")));
  make_perch("bob", 1);
  leave_marked("bob");
  CliRun kept = pelm({"remove", "bob"});
  EXPECT_EQ(kept.code, 1) << kept.err;
  EXPECT_TRUE(contains(kept.err, "KEPT:bob\npelm: bob holds 1 unread message")) << kept.err;
  EXPECT_TRUE(fs::exists(perch_dir("bob") / "ready"));
}

// A perch folder left outside the pelmery is brought back, messages and all,
// by the next clean-up, setup or poll of that id; an empty one is deleted.
TEST_F(PelmLifecycle, AFolderLeftMovedOutIsBroughtBackOrDeleted) {
  const std::vector<std::vector<std::string>> finders = {
      {"cleanup-session"}, {"setup", "bob"}, {"poll", "bob", "--setup", "--once"}};
  for (const auto& finder : finders) {
    SCOPED_TRACE(finder[0]);
    make_perch("bob", 2);
    leave_moved_out("bob");
    EXPECT_FALSE(contains(pelm({"list", "--all"}).out, "bob"));
    set_session("sess");
    CliRun r = pelm(finder);
    set_session(std::nullopt);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(leftovers().empty());
    std::string printed = plain(r.out);
    if (finder[0] != "poll") {
      EXPECT_TRUE(contains(pelm({"list", "--all"}).out, "bob"));
      printed = plain(pelm({"poll", "bob", "--once"}).out);
    }
    EXPECT_EQ(printed, "__REPLY_TO__:al\nm0\n__REPLY_TO__:al\nm1\n");
    fs::remove_all(pelmery());
  }

  // Brought back into a perch that was set up again under the same name.
  make_perch("bob", 1);
  leave_moved_out("bob");
  ASSERT_EQ(pelm({"deliver", "bob", "al"}).code, 1);
  make_perch("bob", 0);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(plain(pelm({"poll", "bob", "--once"}).out), "__REPLY_TO__:al\nm0\n");

  // Empty: deleted; and one of another id is left for that id's commands.
  make_perch("idle", 0);
  make_perch("other", 1);
  leave_moved_out("idle");
  fs::path others = leave_moved_out("other");
  ASSERT_EQ(pelm({"setup", "idle"}).code, 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{".removed/" + others.filename().string()});
  EXPECT_TRUE(files_in(perch_dir("idle") / "inbox").empty());
}

// Earlier versions of pelm moved a perch out into the pelmery itself
// (`.removed-ID-PID-N`). The command that makes the leftovers folder (here a
// `setup` of another id) first searches the pelmery for such folders and
// brings them back; later, a look for one id reads the leftovers folder
// alone, and every `cleanup-session` still searches the pelmery.
TEST_F(PelmLifecycle, AFolderLeftWhereEarlierVersionsPutItIsBroughtBack) {
  make_perch("bob", 1);
  ASSERT_FALSE(fs::exists(pelmery() / ".removed"));
  auto leave_old = [&] {
    leave_marked("bob");
    fs::rename(perch_dir("bob"), pelmery() / ".removed-bob-4242-0");
  };
  leave_old();
  CliRun first = pelm({"setup", "other"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(contains(first.err, "brought back bob")) << first.err;
  EXPECT_TRUE(fs::is_directory(pelmery() / ".removed"));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::exists(perch_dir("bob") / "ready"));

  leave_old();
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{".removed-bob-4242-0"});
  set_session("sess");
  CliRun cleanup = pelm({"cleanup-session"});
  set_session(std::nullopt);
  EXPECT_EQ(cleanup.code, 0) << cleanup.err;
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(plain(pelm({"poll", "bob", "--once"}).out), "__REPLY_TO__:al\nm0\n");
}

// Messages a killed listener claimed but did not print are unread: the
// clean-up keeps their perch.
TEST_F(PelmLifecycle, ClaimedMessagesKeepTheirPerch) {
  make_perch("bob", 3);
  for (const auto& name : files_in(perch_dir("bob") / "inbox")) {
    fs::rename(perch_dir("bob") / "inbox" / name, perch_dir("bob") / "claimed" / name);
  }
  set_session("sess");
  CliRun r = pelm({"cleanup-session"});
  set_session(std::nullopt);
  EXPECT_TRUE(contains(r.err, "KEPT:bob (3 unread)")) << r.err;
  EXPECT_EQ(files_in(perch_dir("bob") / "claimed").size(), 3u);
}

}  // namespace
}  // namespace pelm_test
