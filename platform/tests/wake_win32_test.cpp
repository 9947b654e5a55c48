// The doorbell on Windows: a named event found from any spelling of the
// directory's path.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <string>

#include "delayed_ring.hpp"
#include "platform/wake.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

// Arms a listener on the scratch path, rings through an altered spelling of it and expects that
// ring to end the wait.
TEST(WakeWin32, AnySpellingOfTheDirectoryRingsTheSameListener) {
  test::ScratchDir dir;
  Result<WakeListener> listener = WakeListener::arm(dir.path());
  ASSERT_TRUE(listener.ok()) << listener.error().debug();

  // For example, C:\Tmp\x becomes C:/TMP/X/, which differs in separators, case and the trailing
  // slash.
  std::wstring other = dir.path().native();
  std::replace(other.begin(), other.end(), L'\\', L'/');
  std::transform(other.begin(), other.end(), other.begin(), ::towupper);
  other += L"/";
  ASSERT_TRUE(ring(std::filesystem::path(other)).ok());

  // Ends the wait after 10 seconds if the altered spelling reached another event; rang() then
  // tells the two outcomes apart.
  test::DelayedRing fallback(dir.path(), std::chrono::seconds(10));
  ASSERT_TRUE(listener.value().wait().ok());
  fallback.cancel();
  EXPECT_FALSE(fallback.rang()) << "the ring under another spelling was not heard";
}

}  // namespace
}  // namespace platform
