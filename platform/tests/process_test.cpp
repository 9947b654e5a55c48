#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_commands.hpp"
#include "platform/process_control.hpp"
#include "scoped_env.hpp"

namespace platform {
namespace {

using test::child_cmd;
using test::run_ok;

Child spawn_ok(const Command& cmd) {
  Result<Child> r = Child::spawn(cmd);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().debug();
    std::abort();
  }
  return std::move(r).value();
}

// A child writing `size` bytes to stdout and as many to stderr, both piped,
// in small chunks by turns.
Child spawn_spewing(std::size_t size) {
  Command cmd = child_cmd({"spew", std::to_string(size)});
  cmd.out = Stdio::Pipe;
  cmd.err = Stdio::Pipe;
  return spawn_ok(cmd);
}

// Stops (kills unless ended) and reaps the children a test started,
// whatever way the test ends.
struct Reaper {
  std::deque<Child> children;  // references stay valid as it grows
  ~Reaper() {
    for (Child& c : children) {
      (void)c.stop();
    }
  }
};

TEST(RunCaptured, PassesArgumentsVerbatim) {
  Output out = run_ok(child_cmd({"args", "a b", "", "quote\"d", "back\\slash", "ünï"}));
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_EQ(out.out, "a b\n\nquote\"d\nback\\slash\nünï\n");
  EXPECT_EQ(out.err, "");
}

TEST(RunCaptured, AppliesEnvironmentChangesInOrderOverTheInheritedOnes) {
  ScopedEnv kept("PLATFORM_TEST_KEPT", "parent");
  ScopedEnv replaced("PLATFORM_TEST_REPLACED", "parent");
  ScopedEnv removed("PLATFORM_TEST_REMOVED", "parent");
  ScopedEnv absent("PLATFORM_TEST_NEW", std::nullopt);
  // Names are matched whole: changing a name leaves the longer ones it
  // begins (as LANG begins LANGUAGE).
  ScopedEnv longer("PLATFORM_TEST_REPLACEDX", "parent");
  ScopedEnv longer_removed("PLATFORM_TEST_REMOVEDX", "parent");

  Command cmd = child_cmd(
      {"env", "PLATFORM_TEST_KEPT", "PLATFORM_TEST_REPLACED", "PLATFORM_TEST_REMOVED",
       "PLATFORM_TEST_NEW", "PLATFORM_TEST_SET_THEN_REMOVED", "PLATFORM_TEST_REMOVED_THEN_SET",
       "PLATFORM_TEST_TWICE", "PLATFORM_TEST_REPLACEDX", "PLATFORM_TEST_REMOVEDX"});
  cmd.env = {
      {"PLATFORM_TEST_REPLACED", "child"},
      {"PLATFORM_TEST_REMOVED", std::nullopt},
      {"PLATFORM_TEST_NEW", "new value=with equals"},
      {"PLATFORM_TEST_SET_THEN_REMOVED", "x"},
      {"PLATFORM_TEST_SET_THEN_REMOVED", std::nullopt},
      {"PLATFORM_TEST_REMOVED_THEN_SET", std::nullopt},
      {"PLATFORM_TEST_REMOVED_THEN_SET", "y"},
      {"PLATFORM_TEST_TWICE", "first"},
      {"PLATFORM_TEST_TWICE", ""},
  };
  Output out = run_ok(cmd);
  EXPECT_EQ(out.out,
            "PLATFORM_TEST_KEPT=parent\n"
            "PLATFORM_TEST_REPLACED=child\n"
            "PLATFORM_TEST_REMOVED unset\n"
            "PLATFORM_TEST_NEW=new value=with equals\n"
            "PLATFORM_TEST_SET_THEN_REMOVED unset\n"
            "PLATFORM_TEST_REMOVED_THEN_SET=y\n"
            "PLATFORM_TEST_TWICE=\n"
            "PLATFORM_TEST_REPLACEDX=parent\n"
            "PLATFORM_TEST_REMOVEDX=parent\n");
  // The changes reached the child only.
  EXPECT_STREQ(std::getenv("PLATFORM_TEST_REPLACED"), "parent");
  EXPECT_STREQ(std::getenv("PLATFORM_TEST_REMOVED"), "parent");
  EXPECT_EQ(std::getenv("PLATFORM_TEST_NEW"), nullptr);
}

TEST(RunCaptured, RejectsMalformedCommandsWithoutStartingAnything) {
  for (const char* name : {"", "A=B"}) {
    Command cmd = child_cmd({"exit", "0"});
    cmd.env = {{name, "v"}};
    Result<Output> r = run_captured(cmd, std::nullopt);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput) << name;
  }
  Command cmd = child_cmd({std::string("args\0x", 6)});
  Result<Output> r = run_captured(cmd, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
}

TEST(RunCaptured, ReportsTheExitCode) {
  for (int code : {0, 3, 255}) {
    Output out = run_ok(child_cmd({"exit", std::to_string(code)}));
    EXPECT_EQ(out.status.code(), code);
    EXPECT_EQ(out.status.success(), code == 0);
    EXPECT_EQ(out.status.debug(), "ExitStatus(exit code: " + std::to_string(code) + ")");
  }
}

TEST(RunCaptured, ChildSeesEndOfInputAfterTheGivenBytes) {
  struct Case {
    const char* name;
    std::optional<std::string_view> input;
    const char* count;
  };
  const Case cases[] = {
      {"no input", std::nullopt, "0\n"},
      {"empty input", std::string_view(), "0\n"},
      {"some input", std::string_view("hello\0world", 11), "11\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_ok(child_cmd({"count"}), c.input).out, c.count) << c.name;
  }
  EXPECT_EQ(run_ok(child_cmd({"cat"}), "line one\nline two").out, "line one\nline two");
}

// Runs `work` on a thread of its own: true once it has returned within
// `limit`. Otherwise (a fault that deadlocks) false, and the thread is left
// blocked: it ends with this process, whose pipe ends then close, which lets
// the child it waits for end too. `work` owns all it uses.
template <class Work>
bool returns_within(std::chrono::seconds limit, Work work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done, work = std::move(work)]() mutable {
    work();
    *done = true;
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!*done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return *done;
}

// The input is written while the output is read: a child that echoes what
// it reads (and so blocks once its output pipe is full) still gets all of it.
TEST(RunCaptured, WritesTheInputWhileReadingTheOutput) {
  auto out = std::make_shared<Output>();
  ASSERT_TRUE(returns_within(std::chrono::seconds(20), [out] {
    *out = run_ok(child_cmd({"cat"}), std::string(1 << 20, 'x'));
  })) << "1 MiB through cat deadlocked";
  EXPECT_EQ(out->status.code(), 0);
  EXPECT_TRUE(out->out == std::string(1 << 20, 'x')) << out->out.size() << " bytes came back";
}

TEST(RunCaptured, LargeInput) {
  const std::string big(4 << 20, 'x');
  // Read in full by the child...
  EXPECT_EQ(run_ok(child_cmd({"count"}), big).out, std::to_string(big.size()) + "\n");
  // ...or never read at all: the broken pipe is not an error of the run.
  Output ignored = run_ok(child_cmd({"exit", "4"}), big);
  EXPECT_EQ(ignored.status.code(), 4);
}

TEST(RunCaptured, ReadsBothLargeOutputsAtOnce) {
  const std::size_t size = 1 << 20;  // far beyond any pipe buffer
  Output out = run_ok(child_cmd({"spew", std::to_string(size)}));
  EXPECT_EQ(out.status.code(), 0);
  EXPECT_EQ(out.out, std::string(size, 'o'));
  EXPECT_EQ(out.err, std::string(size, 'e'));
}

TEST(RunCaptured, StartErrorIsReturnedNotAnExitCode) {
  Command cmd;
  cmd.program = std::string(PLATFORM_TEST_CHILD) + "-missing";
  Result<Output> r = run_captured(cmd, "input");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
  ASSERT_TRUE(r.error().has_os_code());
  EXPECT_NE(
      r.error().debug().find("code: " + std::to_string(r.error().os_code()) + ", kind: NotFound"),
      std::string::npos)
      << r.error().debug();

  Result<Child> spawned = Child::spawn(cmd);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error().kind(), ErrorKind::NotFound);
}

TEST(Child, WaitWithOutputReadsBothStreamsAtOnce) {
  const std::size_t size = 1 << 20;
  Child child = spawn_spewing(size);
  Result<Output> out = child.wait_with_output();
  ASSERT_TRUE(out.ok()) << out.error().debug();
  EXPECT_EQ(out.value().status.code(), 0);
  EXPECT_EQ(out.value().out.size(), size);
  EXPECT_EQ(out.value().err.size(), size);
}

TEST(Child, TakenStreamsAreHandedOverOnce) {
  Command cmd = child_cmd({"cat"});
  cmd.in = Stdio::Pipe;
  cmd.out = Stdio::Pipe;
  cmd.err = Stdio::Pipe;
  Child child = spawn_ok(cmd);
  std::optional<PipeWriter> in = child.take_stdin();
  std::optional<PipeReader> out = child.take_stdout();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(child.take_stdin());
  EXPECT_FALSE(child.take_stdout());

  ASSERT_TRUE(in->write_all("ping\n").ok());
  in->close();
  Result<std::string> echoed = out->read_to_end();
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed.value(), "ping\n");

  // Collecting afterwards gets only what the handle still holds.
  Result<Output> rest = child.wait_with_output();
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest.value().out, "");
  EXPECT_EQ(rest.value().status.code(), 0);
}

TEST(Child, NullStreams) {
  Command cmd = child_cmd({"count"});
  cmd.in = Stdio::Null;
  cmd.out = Stdio::Pipe;
  cmd.err = Stdio::Null;
  Child child = spawn_ok(cmd);
  Result<Output> out = child.wait_with_output();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().out, "0\n");
}

TEST(Child, TryWaitBeforeAndAfterExit) {
  Command cmd = child_cmd({"exit", "7"});
  Child child = spawn_ok(cmd);
  std::optional<ExitStatus> status;
  for (int i = 0; i < 2000 && !status; ++i) {
    Result<std::optional<ExitStatus>> polled = child.try_wait();
    ASSERT_TRUE(polled.ok()) << polled.error().debug();
    status = polled.value();
    if (!status) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), 7);
  // Once reaped, every later query gives the same status; kill is no error.
  Result<std::optional<ExitStatus>> again = child.try_wait();
  ASSERT_TRUE(again.ok() && again.value());
  EXPECT_EQ(again.value()->code(), 7);
  EXPECT_TRUE(child.kill().ok());
  Result<ExitStatus> waited = child.wait();
  ASSERT_TRUE(waited.ok());
  EXPECT_EQ(waited.value().code(), 7);
}

// wait() closes this side's stdin first: a child that reads its input to
// the end ends.
TEST(Child, WaitClosesStdinFirst) {
  Command cmd = child_cmd({"count"});
  cmd.in = Stdio::Pipe;
  cmd.out = Stdio::Pipe;
  auto child = std::make_shared<Child>(spawn_ok(cmd));
  auto status = std::make_shared<std::optional<Result<ExitStatus>>>();
  ASSERT_TRUE(returns_within(std::chrono::seconds(20), [child, status] {
    status->emplace(child->wait());
  })) << "wait() never ended a child reading its stdin";
  ASSERT_TRUE(status->value().ok());
  EXPECT_EQ(status->value().value().code(), 0);
  std::optional<PipeReader> out = child->take_stdout();
  ASSERT_TRUE(out.has_value());
  Result<std::string> counted = out->read_to_end();
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted.value(), "0\n");
}

TEST(Child, KillEndsARunningProcess) {
  Reaper reaper;
  Command sleeper = child_cmd({"sleep", "60000"});
  sleeper.in = Stdio::Null;
  sleeper.out = Stdio::Null;
  sleeper.err = Stdio::Null;
  reaper.children.push_back(spawn_ok(sleeper));
  Child& child = reaper.children.back();
  Result<std::optional<ExitStatus>> running = child.try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running.value());

  ASSERT_TRUE(child.kill().ok());
  Result<ExitStatus> status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status.value().success());
  EXPECT_TRUE(child.kill().ok());  // already ended and reaped
}

// Each step of a stop policy ends the child that needs it, and only that
// one: a child that ends when asked is never terminated, one that ignores
// the ask is terminated, one that ignores SIGTERM is killed, one that has
// ended already is only collected. Afterwards nothing of it runs.
TEST(ChildStop, EachStepEndsTheChildThatNeedsIt) {
  using std::chrono::milliseconds;
  const milliseconds brief(100);
  const milliseconds ample(60000);  // only ever waited out by a fault
  const StopPolicy ask_then_terminate{close_stdin, brief, true, ample};
  struct Row {
    const char* child;
    std::vector<std::string> args;
    StopPolicy policy;
    bool ended_before;  // waited for before the stop
    StopStep step;
    ExitStatus status;
  };
  const Row rows[] = {
      {"ends at the end of its input",
       {"cat"},
       StopPolicy{close_stdin, ample, true, ample},
       false,
       StopStep::Asked,
       ExitStatus::exited(0)},
      {"ignores its input",
       {"sleep", "600000"},
       ask_then_terminate,
       false,
       StopStep::Terminated,
       test::terminated_status()},
      {"ignores SIGTERM",
       {"stubborn", "600000"},
       StopPolicy{close_stdin, brief, true, brief},
       false,
       test::step_ending_a_child_that_ignores_sigterm(),
       test::killed_status()},
      {"ignores SIGTERM, stopped by default",
       {"stubborn", "600000"},
       StopPolicy{},
       false,
       StopStep::Killed,
       test::killed_status()},
      {"has ended already",
       {"exit", "3"},
       ask_then_terminate,
       true,
       StopStep::AlreadyEnded,
       ExitStatus::exited(3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.child);
    Reaper reaper;
    Command cmd = child_cmd(row.args);
    cmd.in = Stdio::Pipe;
    cmd.out = Stdio::Pipe;
    cmd.err = Stdio::Null;
    reaper.children.push_back(spawn_ok(cmd));
    Child& child = reaper.children.back();
    std::optional<PipeReader> out = child.take_stdout();
    ASSERT_TRUE(out);
    if (row.args[0] == "stubborn") {
      // SIGTERM is ignored from the moment the child says so.
      char ready[6] = {};
      Result<std::size_t> n = out->read(ready);
      ASSERT_TRUE(n.ok() && n.value() > 0);
      EXPECT_EQ(std::string_view(ready, n.value()).substr(0, 5), "ready");
    }
    if (row.ended_before) {
      ASSERT_TRUE(child.wait().ok());
    }
    Result<Stopped> stopped = child.stop(row.policy);
    ASSERT_TRUE(stopped.ok()) << stopped.error().debug();
    EXPECT_EQ(static_cast<int>(stopped.value().step), static_cast<int>(row.step));
    EXPECT_EQ(stopped.value().status.debug(), row.status.debug());
    // Collected: the status stays and no process of it is left.
    Result<std::optional<ExitStatus>> after = child.try_wait();
    ASSERT_TRUE(after.ok() && after.value());
    EXPECT_EQ(after.value()->debug(), row.status.debug());
    EXPECT_FALSE(process_exists(child.id()));
  }
}

TEST(ChildStop, AFailedAskMovesOnAndAnEmptyHandleIsAnError) {
  Reaper reaper;
  Command cmd = child_cmd({"sleep", "600000"});
  cmd.in = Stdio::Null;  // nothing to close: the ask fails
  reaper.children.push_back(spawn_ok(cmd));
  Child& child = reaper.children.back();
  EXPECT_FALSE(close_stdin(child).ok());
  Result<Stopped> stopped = child.stop(
      {close_stdin, std::chrono::milliseconds(0), true, std::chrono::milliseconds(60000)});
  ASSERT_TRUE(stopped.ok()) << stopped.error().debug();
  EXPECT_EQ(static_cast<int>(stopped.value().step), static_cast<int>(StopStep::Terminated));
  EXPECT_EQ(stopped.value().status.debug(), test::terminated_status().debug());

  Child moved = std::move(child);
  // NOLINTNEXTLINE(bugprone-use-after-move): what a moved-from handle does is the point
  EXPECT_FALSE(child.stop().ok());  // this handle holds no process any more
  EXPECT_TRUE(moved.stop().ok());   // collected already: found ended
}

TEST(ChildStop, WaitForGivesUpAtItsLimitAndSeesAnEndWithinIt) {
  Reaper reaper;
  Command cmd = child_cmd({"cat"});
  cmd.in = Stdio::Pipe;
  reaper.children.push_back(spawn_ok(cmd));
  Child& child = reaper.children.back();
  Result<std::optional<ExitStatus>> running = child.wait_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running.value());
  ASSERT_TRUE(close_stdin(child).ok());
  Result<std::optional<ExitStatus>> ended = child.wait_for(std::chrono::milliseconds(60000));
  ASSERT_TRUE(ended.ok() && ended.value());
  EXPECT_EQ(ended.value()->code(), 0);
}

// Drains started before the wait let a child that fills both pipes end; a
// drain hands on the error that ended its reading.
TEST(StreamDrain, BothStreamsDrainWhileTheCallerWaits) {
  const std::size_t size = 1 << 20;
  Child child = spawn_spewing(size);
  StreamDrain out(child.take_stdout());
  StreamDrain err(child.take_stderr());
  Result<ExitStatus> status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().code(), 0);
  Result<std::string> out_bytes = out.finish();
  Result<std::string> err_bytes = err.finish();
  ASSERT_TRUE(out_bytes.ok() && err_bytes.ok());
  EXPECT_EQ(out_bytes.value(), std::string(size, 'o'));
  EXPECT_EQ(err_bytes.value(), std::string(size, 'e'));
  EXPECT_EQ(out.finish().value(), "");  // handed over once

  PipeReader closed;
  Result<std::string> failed = StreamDrain(std::move(closed)).finish();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(StreamDrain().finish().value(), "");
}

TEST(Child, WritingToAChildThatEndedFailsWithBrokenPipe) {
  Command cmd = child_cmd({"exit", "0"});
  cmd.in = Stdio::Pipe;
  Child child = spawn_ok(cmd);
  std::optional<PipeWriter> in = child.take_stdin();
  ASSERT_TRUE(child.wait().ok());
  Status written = in->write_all(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind(), ErrorKind::BrokenPipe);
}

// Polls until the child ends, for at most about ten seconds.
std::optional<ExitStatus> wait_bounded(Child& child) {
  for (int i = 0; i < 1000; ++i) {
    Result<std::optional<ExitStatus>> polled = child.try_wait();
    if (!polled.ok() || polled.value()) {
      return polled.ok() ? polled.value() : std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A pipe end held by this side must not reach any other child: a child
// holding the write end of another child's stdin keeps that child from ever
// seeing the end of its input.
TEST(Child, PipeEndsDoNotLeakIntoLaterChildren) {
  Reaper reaper;
  Command reader = child_cmd({"count"});
  reader.in = Stdio::Pipe;
  reader.out = Stdio::Pipe;
  reaper.children.push_back(spawn_ok(reader));
  Child& a = reaper.children.back();
  std::optional<PipeWriter> in = a.take_stdin();
  std::optional<PipeReader> out = a.take_stdout();
  Command sleeper = child_cmd({"sleep", "60000"});
  sleeper.in = Stdio::Null;
  sleeper.out = Stdio::Null;
  sleeper.err = Stdio::Null;
  reaper.children.push_back(spawn_ok(sleeper));

  ASSERT_TRUE(in->write_all("abc").ok());
  in->close();
  std::optional<ExitStatus> a_status = wait_bounded(a);
  ASSERT_TRUE(a_status) << "the first child never saw the end of its input";
  Result<std::string> counted = out->read_to_end();
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted.value(), "3\n");
}

// Every pipe end is kept from children it was not made for: a child started
// on one thread never holds the pipe ends of a captured run on another (the
// run would then wait for that child to end).
TEST(Child, ConcurrentSpawnsShareNoPipeEnds) {
  constexpr std::size_t kRuns = 30;
  // Starts sleepers on a thread of its own until stopped; ends them all.
  struct Spawner {
    Reaper reaper;
    std::atomic<bool> done{false};
    std::thread thread{[this] {
      Command sleeper = child_cmd({"sleep", "60000"});
      sleeper.in = Stdio::Null;
      sleeper.out = Stdio::Null;
      sleeper.err = Stdio::Null;
      while (!done && reaper.children.size() < kRuns) {
        Result<Child> c = Child::spawn(sleeper);
        if (c.ok()) {
          reaper.children.push_back(std::move(c).value());
        }
      }
    }};
    void stop() {
      done = true;
      if (thread.joinable()) {
        thread.join();
      }
    }
    ~Spawner() { stop(); }
  } spawner;

  for (std::size_t i = 0; i < kRuns; ++i) {
    EXPECT_EQ(run_ok(child_cmd({"cat"}), "x").out, "x");
  }
  spawner.stop();
  EXPECT_FALSE(spawner.reaper.children.empty());
  // Had any run been held by a sleeper, it would have waited for it to end.
  for (Child& c : spawner.reaper.children) {
    Result<std::optional<ExitStatus>> status = c.try_wait();
    ASSERT_TRUE(status.ok());
    EXPECT_FALSE(status.value()) << "a captured run waited for an unrelated child to end";
  }
}

}  // namespace
}  // namespace platform
