/*
 * Checks that rings made in a directory wake the listener armed on it, and that they are kept or
 * forgotten at the right moments. An unlimited wait() is paired with a DelayedRing on the same
 * directory, whose rang() then tells which ring ended the wait. With a long delay, false means an
 * earlier ring was still pending; with a short one, true means nothing was.
 */
#include "platform/wake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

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
  // Ends the wait after 10 s if the first ring was lost, so the test fails on rang() instead of
  // hanging.
  DelayedRing fallback(dir.path(), std::chrono::seconds(10));
  ASSERT_TRUE(listener.value().wait().ok());
  fallback.cancel();
  EXPECT_FALSE(fallback.rang()) << "a ring made before the wait was not kept";

  // Two rings, so drain() must forget more than one; a leftover would end the wait before the 300
  // ms ring.
  ASSERT_TRUE(ring(dir.path()).ok());
  ASSERT_TRUE(ring(dir.path()).ok());
  listener.value().drain();
  DelayedRing later(dir.path(), std::chrono::milliseconds(300));
  ASSERT_TRUE(listener.value().wait().ok());
  EXPECT_TRUE(later.rang()) << "wait() returned for a ring that drain() had forgotten";
}

TEST(Wake, ALimitedWaitReturnsWithoutARingAndKeepsLaterRings) {
  ScratchDir dir;
  Result<WakeListener> listener = WakeListener::arm(dir.path());
  ASSERT_TRUE(listener.ok()) << listener.error().debug();
  // Nothing has rung, so the 50 ms limit ends this wait, and running out of time still counts as
  // ok.
  ASSERT_TRUE(listener.value().wait(std::chrono::milliseconds(50)).ok());

  DelayedRing later(dir.path(), std::chrono::milliseconds(300));
  ASSERT_TRUE(listener.value().wait().ok());
  EXPECT_TRUE(later.rang()) << "the limited wait left a ring behind";
}

// A listener moved onto another takes over its place: it wakes for the
// rings of its own directory; the one moved from is no longer armed.
TEST(Wake, AMovedListenerListensWhereItWasArmed) {
  ScratchDir first_dir;
  ScratchDir second_dir;
  Result<WakeListener> first = WakeListener::arm(first_dir.path());
  Result<WakeListener> second = WakeListener::arm(second_dir.path());
  ASSERT_TRUE(first.ok() && second.ok());
  first.value() = std::move(second.value());
  // Only second_dir is rung, so a listener still tied to first_dir would sleep on.
  ASSERT_TRUE(ring(second_dir.path()).ok());
  DelayedRing fallback(second_dir.path(), std::chrono::seconds(10));
  ASSERT_TRUE(first.value().wait().ok());
  fallback.cancel();
  EXPECT_FALSE(fallback.rang()) << "the moved listener missed the ring of its directory";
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
