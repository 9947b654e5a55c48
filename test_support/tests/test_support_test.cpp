/*
 * Tests the polling helper, the overlap counting and the background runner, the last against real
 * child processes that echo their input or sleep.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "test_support/background.hpp"
#include "test_support/eventually.hpp"
#include "test_support/text.hpp"

namespace test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

platform::Command child(std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = TEST_CHILD;
  cmd.args = std::move(args);
  return cmd;
}

TEST(Eventually, AnswersAsSoonAsTheConditionHoldsAndGivesUpAfterTheLimit) {
  int asked = 0;
  // Even a zero limit asks once, before the clock is looked at.
  EXPECT_TRUE(eventually([&] { return ++asked == 1; }, 0ms));
  EXPECT_EQ(asked, 1);

  asked = 0;
  EXPECT_TRUE(eventually([&] { return ++asked == 4; }, 10s, 1ms));
  EXPECT_EQ(asked, 4);

  asked = 0;
  const auto before = Clock::now();
  // The condition can't become true, so the full limit must pass, and the count shows that it was
  // asked repeatedly.
  EXPECT_FALSE(eventually([&] { return ++asked < 0; }, 50ms, 5ms));
  EXPECT_GE(Clock::now() - before, 50ms);
  EXPECT_GT(asked, 1);
}

TEST(Occurrences, CountsOverlappingStarts) {
  // The starts are at 0, 1 and 2, since the search moves on by one character and not by the length
  // of the part.
  EXPECT_EQ(occurrences("aaaa", "aa"), 3u);
  EXPECT_EQ(occurrences("a-b-a", "a"), 2u);
  EXPECT_EQ(occurrences("", "a"), 0u);
}

TEST(Background, CollectsWhatTheChildWritesAndItsExitCode) {
  const auto before = Clock::now();
  auto bg = Background::start(child({"cat"}), "one\ntwo\n");
  ASSERT_TRUE(bg) << bg.error().debug();
  auto arrived = bg.value()->arrival("two\n");
  ASSERT_TRUE(arrived);
  EXPECT_GE(*arrived, before);
  EXPECT_LE(*arrived, Clock::now());
  // This also joins the readers, so the end of stdout is known to the calls below.
  EXPECT_EQ(bg.value()->wait_exit(), 0);
  EXPECT_EQ(bg.value()->output(), "one\ntwo\n");
  EXPECT_FALSE(bg.value()->running());
  EXPECT_FALSE(bg.value()->wait_for("three", 10s)) << "stdout has ended: no need to wait";
  EXPECT_FALSE(bg.value()->arrival("three"));
}

TEST(Background, KillsAndReapsAChildStillRunning) {
  auto bg = Background::start(child({"sleep", "60000"}));
  ASSERT_TRUE(bg) << bg.error().debug();
  EXPECT_TRUE(bg.value()->running());
  const auto before = Clock::now();
  bg.value().reset();  // would wait out the minute unless it kills
  // The bound is far below the child's sleep yet leaves room for a slow machine.
  EXPECT_LT(Clock::now() - before, 30s);

  auto stopped = Background::start(child({"sleep", "60000"}));
  ASSERT_TRUE(stopped);
  stopped.value()->stop();
  EXPECT_FALSE(stopped.value()->running());
  // No time is needed, because stop() has already stored the code.
  auto code = stopped.value()->wait_exit(0ms);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
}

}  // namespace
}  // namespace test_support
