// Nothing a suite started outlives it, however it ends: ending_fixture (a
// suite whose cases each hold a home and a process group of two, as
// native_pelm's do) is ended in every way a process ends, and afterwards
// neither a process it started, however deep, nor a home is left.
//
// This test process is made a child subreaper, so that every descendant of
// the suite that outlives it stays a descendant of this process: the live
// ones among them are what the suite left behind. They are ended and
// collected before the test ends.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "suite_run.hpp"

namespace {

namespace fs = std::filesystem;

struct Ending {
  const char* label;
  std::vector<std::string> args;
  int signal = 0;                    // sent once every group has started; 0: none
  int groups = 1;                    // process groups the run starts
  std::string status;                // how the suite must end
  bool gone_at_exit;                 // everything is gone already when the suite exits
  const char* kept = "";             // text of the case's captured output the report must show
  int lines_before_signal = groups;  // lines in the ready file when it is sent
};

std::ostream& operator<<(std::ostream& os, const Ending& e) {
  return os << e.label;
}

std::string signaled(int sig) {
  return platform::ExitStatus::signaled(sig).debug();
}

std::string exited(int code) {
  return platform::ExitStatus::exited(code).debug();
}

// The descendants of this process, however deep, each with whether it is a
// zombie, read from /proc.
std::vector<std::pair<pid_t, bool>> descendants() {
  struct Entry {
    pid_t pid;
    pid_t parent;
    bool zombie;
  };
  std::vector<Entry> all;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // A process may end while it is read.
    const platform::Result<std::string> read = platform::read_file(it->path() / "stat");
    const std::string stat = read ? read.value() : std::string();
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (fields >> state >> parent) {
      all.push_back(
          {static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent), state == 'Z'});
    }
  }
  std::vector<std::pair<pid_t, bool>> found;
  std::vector<pid_t> parents = {::getpid()};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const Entry& e : all) {
      if (e.parent == parent) {
        found.emplace_back(e.pid, e.zombie);
        parents.push_back(e.pid);
      }
    }
  }
  return found;
}

class SuiteEnding : public ::testing::TestWithParam<Ending> {
 protected:
  void SetUp() override {
    root_ = make_run_root();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // No core file of the crashing suites.
    ::getrlimit(RLIMIT_CORE, &core_limit_);
    rlimit none{0, core_limit_.rlim_max};
    ::setrlimit(RLIMIT_CORE, &none);
  }

  void TearDown() override {
    // Whatever is left: ended, and collected where it is this process's.
    for (const auto& [pid, zombie] : descendants()) {
      if (!zombie) {
        ::kill(pid, SIGKILL);
      }
    }
    for (int i = 0; i < 1000 && !descendants().empty(); ++i) {
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::setrlimit(RLIMIT_CORE, &core_limit_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::size_t ready_lines() const {
    std::ifstream in(root_ / "ready");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
      ++lines;
    }
    return lines;
  }

  // What the suite left: the live processes among this process's
  // descendants and the entries of its temporary directory.
  std::string leftovers() const {
    std::string left;
    for (const auto& [pid, zombie] : descendants()) {
      if (!zombie) {
        left += "process " + std::to_string(pid) + "\n";
      }
    }
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      left += "home " + entry.path().filename().string() + "\n";
    }
    return left;
  }

  fs::path root_;
  rlimit core_limit_{};
};

TEST_P(SuiteEnding, LeavesNoProcessAndNoHome) {
  const Ending& e = GetParam();
  platform::Command cmd;
  cmd.program = ENDING_FIXTURE;
  cmd.args = e.args;
  cmd.env = {{"TMPDIR", (root_ / "tmp").string()},
             {"ENDING_FIXTURE_READY", (root_ / "ready").string()},
             {"ENDING_FIXTURE_GROUPS", std::to_string(e.groups)},
             {"HARNESS_UNSTABLE", "1"},
             {"HARNESS_TEST_THREADS", std::nullopt},
             {"HARNESS_NOCAPTURE", std::nullopt}};
  cmd.in = platform::Stdio::Null;
  platform::Result<SuiteRun> started = SuiteRun::start(cmd);
  ASSERT_TRUE(started) << started.error().debug();
  SuiteRun& run = started.value();

  if (e.signal != 0) {
    const auto lines = static_cast<std::size_t>(e.lines_before_signal);
    for (int i = 0; i < 1000 && ready_lines() < lines; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ready_lines(), lines);
    ::kill(static_cast<pid_t>(run.child.id()), e.signal);
  }
  const std::optional<platform::ExitStatus> status = run.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->debug(), e.status);
  if (e.gone_at_exit) {
    EXPECT_EQ(leftovers(), "") << "left when the suite exited";
  }
  // Its output ends once the watchdog is done.
  platform::Result<std::string> report = run.out.finish();
  platform::Result<std::string> errors = run.err.finish();
  ASSERT_TRUE(report && errors);
  EXPECT_EQ(leftovers(), "") << report.value() << errors.value();
  EXPECT_NE(report.value().find(e.kept), std::string::npos) << report.value();
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, SuiteEnding,
    ::testing::Values(
        Ending{"normal_end", {"--exact", "passes_leaving_a_grandchild"}, 0, 1, exited(0), false},
        Ending{"fail_fast",
               {"-Z", "unstable-options", "--fail-fast", "--test-threads", "2", "--exact", "fails",
                "waits"},
               0,
               2,
               exited(101),
               true},
        Ending{"sigint", {"--exact", "waits"}, SIGINT, 1, signaled(SIGINT), true},
        Ending{"sigterm", {"--exact", "waits"}, SIGTERM, 1, signaled(SIGTERM), true},
        Ending{"sigint_after_a_leader_ended",
               {"--exact", "waits_after_its_shell_ended"},
               SIGINT,
               1,
               signaled(SIGINT),
               true,
               "",
               2},
        Ending{"sighup", {"--exact", "waits"}, SIGHUP, 1, signaled(SIGHUP), true},
        Ending{"sigquit", {"--exact", "waits"}, SIGQUIT, 1, signaled(SIGQUIT), true},
        Ending{"sigkill", {"--exact", "waits"}, SIGKILL, 1, signaled(SIGKILL), false},
        Ending{
            "abort", {"--exact", "aborts"}, 0, 1, signaled(SIGABRT), false, "output of the case"},
        Ending{"sigsegv",
               {"--exact", "segfaults"},
               0,
               1,
               signaled(SIGSEGV),
               false,
               "output of the case"},
        Ending{"stack_overflow",
               {"--exact", "overflows_its_stack"},
               0,
               1,
               signaled(SIGSEGV),
               false,
               "output of the case"},
        Ending{"failed_check_on_a_case_thread",
               {"--exact", "fails_on_a_thread_of_its_own"},
               0,
               1,
               signaled(SIGABRT),
               false,
               "fails on its thread"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
