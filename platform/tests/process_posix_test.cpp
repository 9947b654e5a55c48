// POSIX-only behaviour of child processes: signals, scripts, exec errors and
// releasing a handle.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.hpp"

#include "child_commands.hpp"
#include "scratch_dir.hpp"

namespace platform {
namespace {

using test::child_cmd;

namespace fs = std::filesystem;

// Writes a file of `content` into `dir` with permissions `mode`.
fs::path write_file(const fs::path& dir, const std::string& name, const std::string& content,
                    mode_t mode) {
  fs::path p = dir / name;
  std::ofstream(p, std::ios::binary) << content;
  ::chmod(p.c_str(), mode);
  return p;
}

TEST(ChildPosix, KilledProcessHasNoExitCode) {
  Result<Child> child = Child::spawn(child_cmd({"sleep", "60000"}));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child.value().kill().ok());
  Result<ExitStatus> status = child.value().wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().code(), -1);
  EXPECT_EQ(status.value().debug(), "ExitStatus(signal: 9)");
}

// release() closes this side's pipes (so `cat` sees the end of its input and
// exits normally) and neither kills nor reaps the process.
TEST(ChildPosix, ReleaseClosesPipesAndLeavesTheProcessAlone) {
  Command cmd = child_cmd({"cat"});
  cmd.in = Stdio::Pipe;
  cmd.out = Stdio::Pipe;
  Result<Child> spawned = Child::spawn(cmd);
  ASSERT_TRUE(spawned.ok());
  Child& child = spawned.value();
  const pid_t pid = static_cast<pid_t>(child.id());
  ASSERT_GT(pid, 0);
  child.release();
  EXPECT_FALSE(child.try_wait().ok());

  int wstatus = 0;
  pid_t reaped = 0;
  for (int i = 0; i < 1000 && reaped == 0; ++i) {
    reaped = ::waitpid(pid, &wstatus, WNOHANG);
    if (reaped == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (reaped == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
    FAIL() << "the released child never saw the end of its input";
  }
  ASSERT_EQ(reaped, pid) << "the handle reaped the process itself";
  EXPECT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST(ChildPosix, RunsScriptsAndReportsExecErrors) {
  test::ScratchDir dir;
  fs::path script = write_file(dir.path(), "script.sh", "#!/bin/sh\necho \"script:$1\"\n", 0755);
  Result<Output> ran = run_captured(Command{script.string(), {"arg"}, {}}, std::nullopt);
  ASSERT_TRUE(ran.ok()) << ran.error().debug();
  EXPECT_EQ(ran.value().out, "script:arg\n");

  struct Case {
    std::string program;
    ErrorKind kind;
    int code;
  };
  const Case cases[] = {
      {write_file(dir.path(), "no_exec.sh", "#!/bin/sh\n", 0644).string(),
       ErrorKind::PermissionDenied, EACCES},
      {dir.path().string(), ErrorKind::PermissionDenied, EACCES},
      {(dir.path() / "missing").string(), ErrorKind::NotFound, ENOENT},
      {(script / "below_a_file").string(), ErrorKind::NotFound, ENOTDIR},
  };
  for (const Case& c : cases) {
    Result<Child> r = Child::spawn(Command{c.program, {}, {}});
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().kind(), c.kind) << c.program;
    EXPECT_EQ(r.error().os_code(), c.code) << c.program;
    EXPECT_NE(r.error().debug().find("Os { code: " + std::to_string(c.code) + ","),
              std::string::npos)
        << r.error().debug();
  }
}

// Fields of /proc/self/status as a child sees them: the signals it ignores
// and those it has blocked, as hexadecimal masks.
std::pair<unsigned long long, unsigned long long> child_signal_masks() {
  Result<Output> r = run_captured(Command{"/bin/cat", {"/proc/self/status"}, {}}, std::nullopt);
  EXPECT_TRUE(r.ok());
  std::istringstream lines(r.ok() ? r.value().out : "");
  unsigned long long ignored = ~0ULL;
  unsigned long long blocked = ~0ULL;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      ignored = std::stoull(line.substr(7), nullptr, 16);
    } else if (line.rfind("SigBlk:", 0) == 0) {
      blocked = std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return {ignored, blocked};
}

TEST(ChildPosix, ChildStartsWithSigpipeDefaultAndNoSignalBlocked) {
  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_action), 0);
  sigset_t usr1;
  sigset_t old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);

  auto [ignored, blocked] = child_signal_masks();

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_action, nullptr);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U);
  EXPECT_EQ(blocked, 0U);
}

// Writing to a child that is gone must not end this process with SIGPIPE,
// whatever its disposition was, and leaves no SIGPIPE pending.
TEST(ChildPosix, BrokenPipeLeavesNoSignalBehind) {
  Command cmd = child_cmd({"exit", "0"});
  cmd.in = Stdio::Pipe;
  Result<Child> child = Child::spawn(cmd);
  ASSERT_TRUE(child.ok());
  std::optional<PipeWriter> in = child.value().take_stdin();
  ASSERT_TRUE(child.value().wait().ok());
  Status written = in->write_all("x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().os_code(), EPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// The lowest descriptor number free now.
int lowest_free_descriptor() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

TEST(ChildPosix, WaitingWithALimitKeepsNoDescriptor) {
  Command cmd = child_cmd({"sleep", "60000"});
  cmd.in = cmd.out = cmd.err = Stdio::Null;
  Result<Child> child = Child::spawn(cmd);
  ASSERT_TRUE(child.ok());
  const int before = lowest_free_descriptor();
  for (int i = 0; i < 50; ++i) {
    Result<std::optional<ExitStatus>> running =
        child.value().wait_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(running.ok() && !running.value());
  }
  EXPECT_EQ(lowest_free_descriptor(), before);
  EXPECT_TRUE(child.value().stop().ok());
}

// Whether the process runs: it exists and is not a zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
    return false;
  }
  const char state = line[line.rfind(')') + 2];
  return state != 'Z' && state != 'X';
}

// Each child leads a process group of its own, and ending the child ends
// what it started there, also once the child itself has ended: a shell
// that starts `sleep` in the background (and prints its id) leaves nothing.
TEST(ChildPosix, EndingAChildEndsItsProcessGroup) {
  struct Row {
    const char* how;
    const char* then;  // what the shell does after starting its child
    Status (*end)(Child&);
  };
  const auto stop = [](Child& c) {
    Result<Stopped> stopped = c.stop();
    return stopped ? ok_status() : Status(stopped.error());
  };
  const Row rows[] = {
      {"stop", "exec sleep 600", stop},
      {"kill", "exec sleep 600", [](Child& c) { return c.kill(); }},
      {"stop once the shell has ended by itself", "exit 0", stop},
  };
  for (const Row& row : rows) {
    Command cmd{"/bin/sh", {"-c", std::string("sleep 600 & echo $!; ") + row.then}, {}};
    cmd.out = Stdio::Pipe;
    Result<Child> spawned = Child::spawn(cmd);
    ASSERT_TRUE(spawned.ok()) << row.how;
    Child& child = spawned.value();
    const pid_t pid = static_cast<pid_t>(child.id());
    EXPECT_EQ(::getpgid(pid), pid) << row.how << ": the child leads no group of its own";
    std::optional<PipeReader> out = child.take_stdout();
    std::string line;
    char c = 0;
    while (out->read(std::span<char>(&c, 1)).ok() && c != '\n') {
      line += c;
      c = 0;
    }
    const pid_t grandchild = static_cast<pid_t>(std::stol(line));
    // Ended, not yet collected.
    for (int i = 0; i < 1000 && std::string(row.then) == "exit 0" && running(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(row.end(child).ok()) << row.how;
    (void)child.wait();
    for (int i = 0; i < 1000 && running(grandchild); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(running(grandchild)) << row.how << ": the child's own child outlived it";
    ::kill(grandchild, SIGKILL);
  }
}

extern "C" void ignore_alarm(int) {}

// A suite may install a signal handler without SA_RESTART: a signal every
// millisecond interrupts the reads of the child's output and the wait for
// it, which must be retried, not turned into an error or a short output.
TEST(ChildPosix, CapturedRunSurvivesInterruptingSignals) {
  struct sigaction alarm {};
  struct sigaction old_alarm {};
  alarm.sa_handler = ignore_alarm;
  sigemptyset(&alarm.sa_mask);
  alarm.sa_flags = 0;  // no SA_RESTART
  ASSERT_EQ(sigaction(SIGALRM, &alarm, &old_alarm), 0);
  itimerval every_ms{};
  every_ms.it_interval.tv_usec = 1000;
  every_ms.it_value.tv_usec = 1000;
  itimerval old_timer{};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, &old_timer), 0);

  Result<Output> r = run_captured(child_cmd({"drip", "20", "10"}), std::nullopt);

  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_alarm, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(r.value().status.code(), 0);
  EXPECT_EQ(r.value().out, std::string(20, 'o'));
  EXPECT_EQ(r.value().err, std::string(20, 'e'));
}

}  // namespace
}  // namespace platform

namespace platform::test {

ExitStatus terminated_status() {
  return ExitStatus::signaled(SIGTERM);
}

ExitStatus killed_status() {
  return ExitStatus::signaled(SIGKILL);
}

StopStep step_ending_a_child_that_ignores_sigterm() {
  return StopStep::Killed;
}

}  // namespace platform::test
