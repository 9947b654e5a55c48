/*
 * Exercises ring() and WakeListener on a scratch directory: rings made before a wait are kept,
 * drain() discards them, and ringing with nobody listening succeeds. A DelayedRing backs each wait
 * without a limit, so a lost ring shows as a failed expectation instead of a hang.
 */
#include "platform/wake.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "delayed_ring.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

using test::DelayedRing;
using test::ScratchDir;

TEST(Wake, RingWakesTheListenerAndDrainForgetsEarlierRings) {
  ScratchDir dir;
  Result<WakeListener> listener = WakeListener::arm(dir.path());
  ASSERT_TRUE(listener.ok()) << listener.error().debug();

  ASSERT_TRUE(ring(dir.path()).ok());
  DelayedRing fallback(dir.path(), std::chrono::seconds(10));
  ASSERT_TRUE(listener.value().wait().ok());
  fallback.cancel();
  EXPECT_FALSE(fallback.rang()) << "a ring made before the wait was not kept";

  ASSERT_TRUE(ring(dir.path()).ok());
  ASSERT_TRUE(ring(dir.path()).ok());
  listener.value().drain();
  // Here the delayed ring is the one that should end the wait; if wait() returned for a stale
  // ring, rang() would still be false.
  DelayedRing later(dir.path(), std::chrono::milliseconds(300));
  ASSERT_TRUE(listener.value().wait().ok());
  EXPECT_TRUE(later.rang()) << "wait() returned for a ring that drain() had forgotten";
}

TEST(Wake, ALimitedWaitReturnsWithoutARingAndKeepsLaterRings) {
  ScratchDir dir;
  Result<WakeListener> listener = WakeListener::arm(dir.path());
  ASSERT_TRUE(listener.ok()) << listener.error().debug();
  // Nobody rings here, so the 50 ms limit ends the wait, and running out of time still counts as
  // success.
  ASSERT_TRUE(listener.value().wait(std::chrono::milliseconds(50)).ok());

  DelayedRing later(dir.path(), std::chrono::milliseconds(300));
  ASSERT_TRUE(listener.value().wait().ok());
  EXPECT_TRUE(later.rang()) << "the limited wait left a ring behind";
}

TEST(Wake, RingingWithoutListenerOrDirectoryIsNoError) {
  ScratchDir dir;
  EXPECT_TRUE(ring(dir.path()).ok());
  EXPECT_TRUE(ring(dir / "missing").ok());
  // A listener that has gone leaves nobody to hear.
  { ASSERT_TRUE(WakeListener::arm(dir.path()).ok()); }
  EXPECT_TRUE(ring(dir.path()).ok());
}

}  // namespace
}  // namespace platform
