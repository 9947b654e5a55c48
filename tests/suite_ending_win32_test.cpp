// Nothing a suite started outlives it on Windows, where a suite ended from
// outside (TerminateProcess) runs no code of its own at its end:
// ending_fixture's case holds a home with a file in it and a child beside
// it, and once the suite has ended (terminated, or by itself), neither the
// home nor the child is left, and the suite's output has reached its end
// (so whatever the suite left to finish its work is done too).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "suite_run.hpp"

namespace {

namespace fs = std::filesystem;

struct Ending {
  const char* label;
  const char* test_case;
  bool terminated;  // ended with TerminateProcess once its child runs
};

std::ostream& operator<<(std::ostream& os, const Ending& e) {
  return os << e.label;
}

// How long what the suite left may take to go once it has ended.
constexpr auto kBound = std::chrono::seconds(10);

// A scratch folder that is the suite's temporary folder, and the suite's
// child, ended here if it is left.
class SuiteWin32 : public ::testing::Test {
 protected:
  void SetUp() override { root_ = make_run_root(); }

  void TearDown() override {
    if (child_ != nullptr) {
      TerminateProcess(child_, 1);
      WaitForSingleObject(child_, 5000);
      CloseHandle(child_);
    }
    std::error_code ec;
    for (int i = 0; i < 100 && fs::exists(root_, ec); ++i) {
      fs::remove_all(root_, ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The child's id, once the case has written it.
  DWORD child_id() const {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(root_ / "ready");
      unsigned long id = 0;
      if (in >> id) {
        return static_cast<DWORD>(id);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  // The entries of the suite's temporary directory, once none is left or
  // the bound has passed.
  std::string homes_left() const {
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      std::string left;
      for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
        left += entry.path().filename().string() + "\n";
      }
      if (left.empty() || std::chrono::steady_clock::now() >= give_up) {
        return left;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // ending_fixture running `test_case`, in the scratch folder.
  platform::Command fixture(const char* test_case) const {
    platform::Command cmd;
    cmd.program = ENDING_FIXTURE;
    cmd.args = {"--exact", test_case};
    cmd.env = {{"TMP", (root_ / "tmp").string()},
               {"TEMP", (root_ / "tmp").string()},
               {"TEST_TMPDIR", std::nullopt},
               {"ENDING_FIXTURE_READY", (root_ / "ready").string()},
               {"ENDING_FIXTURE_CHILD", ENDING_FIXTURE_CHILD},
               {"HARNESS_TEST_THREADS", std::nullopt},
               {"HARNESS_NOCAPTURE", std::nullopt}};
    cmd.in = platform::Stdio::Null;
    return cmd;
  }

  fs::path root_;
  HANDLE child_ = nullptr;  // the suite's child, opened here to see it end
};

class SuiteEndingWin32 : public SuiteWin32, public ::testing::WithParamInterface<Ending> {};

TEST_P(SuiteEndingWin32, LeavesNoHomeAndNoChild) {
  const Ending& e = GetParam();
  platform::Result<SuiteRun> started = SuiteRun::start(fixture(e.test_case));
  ASSERT_TRUE(started) << started.error().debug();
  SuiteRun& run = started.value();

  const DWORD id = child_id();
  ASSERT_NE(id, 0u) << "the case never started its child";
  child_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
  ASSERT_NE(child_, nullptr) << "the child has ended already";
  if (e.terminated) {
    ASSERT_TRUE(run.child.kill());
  }
  const std::optional<platform::ExitStatus> status = run.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), e.terminated ? 1 : 0);
  platform::Result<std::string> report = run.out.finish();
  platform::Result<std::string> errors = run.err.finish();
  ASSERT_TRUE(report && errors);
  EXPECT_EQ(homes_left(), "") << report.value() << errors.value();
  EXPECT_EQ(WaitForSingleObject(child_, 5000), static_cast<DWORD>(WAIT_OBJECT_0))
      << "the child outlived the suite";
}

// The variable that makes the suite's program a watchdog, set where no run
// set it: the program neither runs its cases nor waits, but says so.
TEST_F(SuiteWin32, AWatchdogMarkerNoRunSetIsRefused) {
  for (const char* value : {"", "x", "1 2", "1 2 3"}) {
    platform::Command cmd = fixture("passes_leaving_a_child");
    cmd.env.push_back({"HARNESS_LEFTOVERS_WATCHDOG", value});
    platform::Result<platform::Output> run = platform::run_captured(cmd, std::nullopt);
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run.value().status.code(), 101) << value;
    EXPECT_EQ(run.value().out, "") << value;
    EXPECT_FALSE(fs::exists(root_ / "ready")) << value;
    EXPECT_EQ(run.value().err,
              "error: HARNESS_LEFTOVERS_WATCHDOG is set, but this process was not started as a "
              "watchdog\n")
        << value;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, SuiteEndingWin32,
                         ::testing::Values(Ending{"terminated", "waits_beside_a_child", true},
                                           Ending{"normal_end", "passes_leaving_a_child", false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
