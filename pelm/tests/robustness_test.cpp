// Bad input, damaged files and processes killed at the worst moment.

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

using PelmRobustness = PelmTest;

// A good id is needed to reach the store at all: each bad id is tried in eight command forms, as
// the target, as the sender or as a live agent, and each must end with exit code 2.
TEST_F(PelmRobustness, BadIdsAreRefusedBeforeAnythingIsTouched) {
  // The list covers the empty id, a leading dash or dot, a trailing dot, both path separators,
  // device names that Windows reserves (in either case, also with an extension), a space,
  // non-ASCII bytes, and 65 characters, one more than the longest id accepted below.
  const std::vector<std::string> bad = {"",
                                        "-x",
                                        ".x",
                                        "x.",
                                        "a/b",
                                        "..",
                                        "a\\b",
                                        "CON",
                                        "nul",
                                        "com1.txt",
                                        "a b",
                                        "../escape",
                                        std::string(65, 'a'),
                                        "caf\xc3\xa9"};
  for (const auto& id : bad) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"setup", id},
                                                                  {"poll", id, "--setup", "--once"},
                                                                  {"deliver", id, "from"},
                                                                  {"send", "ok", id},
                                                                  {"reply", id, "me"},
                                                                  {"stop", id},
                                                                  {"reboot", id},
                                                                  {"live", "commune", id}}) {
      // The body is not empty because an empty one also gives exit code 2 (see BodySizeLimit),
      // which would hide a missing id check.
      CliRun r = pelm(args, "body\n");
      EXPECT_EQ(r.code, 2) << args[0] << " '" << id << "': " << r.err;
      EXPECT_FALSE(r.err.empty());
    }
  }
  // Checked before the setup below, which creates the directory.
  EXPECT_FALSE(fs::exists(vesk())) << "a refused command created the data directory";
  EXPECT_EQ(pelm({"setup", std::string(64, 'a')}).code, 0);
}

TEST_F(PelmRobustness, BodySizeLimit) {
  pelm({"setup", "big"});
  // 16 MiB, or 16,777,216 bytes, is the largest body accepted: one byte more is refused, exactly
  // this many are delivered and come back whole.
  const std::size_t limit = 16u * 1024 * 1024;
  CliRun too_big = pelm({"deliver", "big", "x"}, std::string(limit + 1, 'x'));
  EXPECT_EQ(too_big.code, 2);
  EXPECT_TRUE(contains(too_big.err, "too large")) << too_big.err;
  CliRun empty = pelm({"deliver", "big", "x"}, "");
  EXPECT_EQ(empty.code, 2);
  // Looked at before the accepted delivery, so it shows that neither refused body left a file
  // behind.
  EXPECT_TRUE(files_in(perch_dir("big") / "inbox").empty());
  EXPECT_EQ(pelm({"deliver", "big", "x"}, std::string(limit, 'y')).code, 0);
  CliRun got = pelm({"poll", "big", "--once"});
  const std::vector<Frame> got_frames = frames(got.out);
  ASSERT_EQ(got_frames.size(), 1u);
  EXPECT_EQ(got_frames[0].from, "x");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 16 MiB.
  EXPECT_TRUE(got_frames[0].body == std::string(limit, 'y'));
}

// A header line longer than the longest one `reply` reads is damage to the
// listener too: it is set aside, not printed, so that `reply` never says
// NO_MESSAGES for a message the listener printed.
TEST_F(PelmRobustness, AHeaderTooLongForReplyIsNotPrinted) {
  ASSERT_EQ(pelm({"setup", "bob"}).code, 0);
  ASSERT_EQ(pelm({"setup", "al"}).code, 0);
  // The reply_to value alone is 4100 characters long, while body_bytes is right for "long\n" (5
  // bytes), so the body gives no cause to set the message aside.
  const std::string header = R"({"from":"al","to":"bob","time":"2026-01-01T00:00:00.000000000Z",)"
                             R"("deferred":false,"reply_to":")" +
                             std::string(4100, 'r') + R"(","body_bytes":5})";
  write_file(perch_dir("bob") / "inbox" / "00000000000000000001-1-00000000.msg",
             header + "\nlong\n");
  ASSERT_EQ(pelm({"deliver", "bob", "zed"}, "short\n").code, 0);
  CliRun got = pelm({"poll", "bob", "--once"});
  EXPECT_EQ(frames(got.out), (std::vector<Frame>{{"zed", "short\n"}})) << got.out;
  EXPECT_TRUE(contains(got.err, "setting aside")) << got.err;
  // Here bob answers al. Only zed's message was printed, so there is nothing from al to answer,
  // although al has a perch.
  CliRun reply = pelm({"reply", "al", "bob"}, "answer\n");
  EXPECT_TRUE(contains(reply.err, "NO_MESSAGES:bob")) << reply.err;
}

TEST_F(PelmRobustness, CorruptRecordsAreReportedNotFatal) {
  pelm({"setup", "good"});
  // This perch is made by hand, since `setup` would write a valid record.
  fs::create_directories(perch_dir("broken"));
  write_file(perch_dir("broken") / "ready", "");
  write_file(perch_dir("broken") / "info.json", "{not json");
  write_file(home() / ".claude" / "LIVE_AGENT_IDS.json", "[1,2");

  CliRun list = pelm({"list", "--all"});
  EXPECT_EQ(list.code, 0);
  EXPECT_TRUE(contains(list.out, "broken")) << list.out;
  EXPECT_TRUE(contains(list.err, "corrupt")) << list.err;
  EXPECT_EQ(pelm({"session-resume"}, "").code, 0);
  // No sender is named here, no session id is set and the registry is damaged, so pelm cannot tell
  // who is sending and fails with exit code 1.
  CliRun who = pelm({"send", "good"}, "x\n");
  EXPECT_EQ(who.code, 1);
  EXPECT_TRUE(contains(who.err, "Could not determine your perch")) << who.err;
  // Updating a corrupt registry replaces it with a valid one.
  EXPECT_EQ(pelm({"live", "psyche-upload", "good"}, "notes").code, 0);
  EXPECT_EQ(read_or_empty(home() / ".claude" / "LIVE_AGENT_IDS.json"),
            R"({"ids":["good"],"last_used":"good"})");
}

TEST_F(PelmRobustness, SenderKilledMidWriteLeavesNoMessage) {
  pelm({"setup", "victim"});
  auto cmd = command({"deliver", "victim", "killed"});
  cmd.in = platform::Stdio::Pipe;
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  auto child = platform::Child::spawn(cmd);
  ASSERT_TRUE(child);
  auto in = child.value().take_stdin();
  ASSERT_TRUE(in);
  // 1 MiB is well under the body limit, so the size is no reason to refuse it, and far more than a
  // pipe usually buffers, so the sender must have been reading for this to return.
  ASSERT_TRUE(in->write_all(std::string(1 << 20, 'p')));
  // Killed while its stdin is still open: closing the pipe first would signal the end of the body
  // and let the sender deliver it.
  ASSERT_TRUE(child.value().stop());
  in->close();
  EXPECT_TRUE(files_in(perch_dir("victim") / "inbox").empty());

  // A half-written file of a sender killed while writing it is never handed over.
  write_file(perch_dir("victim") / "tmp" / "00000000000000000001-1-0.part",
             "{\"from\":\"killed\",\"to\":\"victim\",\"body_bytes\":100}\nhalf");
  EXPECT_EQ(pelm({"deliver", "victim", "alive"}, "whole\n").code, 0);
  EXPECT_EQ(plain(pelm({"poll", "victim", "--once"}).out), "__REPLY_TO__:alive\nwhole\n");
}

TEST_F(PelmRobustness, PollKilledMidBatchLosesNothing) {
  pelm({"setup", "batch"});
  // 24 bodies of 16 KiB make at least 393,216 bytes.
  constexpr int kMessages = 24;
  const std::string filler(16 * 1024, '.');  // the batch overflows the pipe
  ASSERT_TRUE(deliver_batch("batch", kMessages, filler.size()));
  // A listener whose reader stalls blocks mid-batch; then it is killed.
  auto child = start_bare_poll("batch");
  ASSERT_TRUE(child);
  // Held but not read until the listener is dead. Closing it instead would make the listener's
  // writes fail rather than block.
  auto out = child.value().take_stdout();
  ASSERT_TRUE(eventually([&] { return !files_in(perch_dir("batch") / "claimed").empty(); }, 3s))
      << "the listener claimed nothing";
  // Files still in claimed/ after this pause show a listener that is stuck, not one seen in
  // passing.
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(files_in(perch_dir("batch") / "claimed").empty());
  ASSERT_TRUE(child.value().stop());
  // Read only after the kill, since draining the pipe earlier would let the listener go on and
  // finish the batch. What it had already written can still be read.
  auto first = out->read_to_end();
  ASSERT_TRUE(first);

  CliRun second = pelm({"poll", "batch", "--once"});
  EXPECT_EQ(second.code, 0);
  // Every message complete in one of the two outputs: a message filed in
  // read/ before it was printed whole would be cut short in the first and
  // missing from the second.
  const std::string printed = plain(first.value(), true) + plain(second.out);
  // A message may appear in both outputs; only one that is whole in neither fails. The closing #
  // keeps #1 from matching #11.
  for (int i = 0; i < kMessages; ++i) {
    std::string whole = "__REPLY_TO__:s\n#" + std::to_string(i) + "#" + filler + "\n";
    EXPECT_TRUE(contains(printed, whole)) << "lost or cut short: #" << i << "#";
  }
  // The second poll must also have cleared what the killed listener had claimed.
  EXPECT_TRUE(files_in(perch_dir("batch") / "claimed").empty());
}

}  // namespace
}  // namespace pelm_test
