// A suite on the harness whose cases (registering themselves) hold what
// native_pelm's cases hold (a home registered as native_pelm registers it,
// and a CLI-like process group: a shell leader with a child of its own) and
// then end the process in one way each. suite_ending_test runs it and counts
// what outlives it.
//
// The group is a shell that starts `sleep` in the background, writes a line
// to the file named by ENDING_FIXTURE_READY, and then sleeps itself (or, for
// the passing case, exits at once, leaving its child behind). Each case
// waits (up to 10 s) until that file holds ENDING_FIXTURE_GROUPS lines (1
// when not set), one from each group of the run, before it ends; the case
// that collects its shell first adds a line once it has.
//
// The cases "beside a child" need no shell (Windows runs them): their child
// is ENDING_FIXTURE_CHILD (a program that takes "sleep MS"), whose process id
// they write to the ready file as its one line.
#define HARNESS_FILE "ending_fixture.cpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "platform/leftovers.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A directory in the temporary directory, registered while it lives and
// removed when it goes.
class Home {
 public:
  explicit Home(std::string_view name)
      : path_(platform::temp_dir() / name), registered_(create(path_)) {
    HARNESS_ASSERT(registered_.has_value(), "cannot create {}", path_.string());
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  ~Home() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static std::optional<platform::LeftoverDir> create(const fs::path& path) {
    std::error_code ec;
    return platform::LeftoverDir::create(path, ec);
  }

  fs::path path_;
  std::optional<platform::LeftoverDir> registered_;
};

const char* ready_file() {
  const char* ready = std::getenv("ENDING_FIXTURE_READY");
  return ready != nullptr ? ready : "/dev/null";
}

bool all_groups_started() {
  const char* groups = std::getenv("ENDING_FIXTURE_GROUPS");
  const long expected = groups != nullptr ? std::atol(groups) : 1;
  std::ifstream in(ready_file());
  long lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
  }
  return lines >= expected;
}

// The group, started in the home; waits until its shell has started its
// child. `then` is what the shell does afterwards.
platform::Child start_group(const Home& home, const std::string& then) {
  platform::Command cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", "sleep 600 & echo started >> \"$1\"; " + then, "sh", ready_file()};
  cmd.env = {{"HOME", home.path().string()}};
  cmd.in = cmd.out = cmd.err = platform::Stdio::Null;
  platform::Child child = HARNESS_REQUIRE(platform::Child::spawn(cmd));
  for (int i = 0; i < 1000 && !all_groups_started(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::cout << "output of the case\n";
  return child;
}

void hold_forever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (frame[0] == 0 && depth < 0) {
    return frame[0];
  }
  return recurse(depth + 1) + frame[0];
}

HARNESS_CASE(passes_leaving_a_grandchild) {
  Home home("passes_leaving_a_grandchild");
  platform::Child shell = start_group(home, "exit 0");
  HARNESS_REQUIRE(shell.wait());
}

HARNESS_CASE(waits) {
  Home home("waits");
  platform::Child shell = start_group(home, "exec sleep 600");
  hold_forever();
}

HARNESS_CASE(waits_after_its_shell_ended) {
  Home home("waits_after_its_shell_ended");
  platform::Child shell = start_group(home, "exit 0");
  HARNESS_REQUIRE(shell.wait());
  std::ofstream(ready_file(), std::ios::app) << "collected\n";
  hold_forever();
}

HARNESS_CASE(fails) {
  Home home("fails");
  platform::Child shell = start_group(home, "exec sleep 600");
  HARNESS_ASSERT(false, "fails on purpose");
}

HARNESS_CASE(aborts) {
  Home home("aborts");
  platform::Child shell = start_group(home, "exec sleep 600");
  std::abort();
}

HARNESS_CASE(segfaults) {
  Home home("segfaults");
  platform::Child shell = start_group(home, "exec sleep 600");
  std::raise(SIGSEGV);
}

HARNESS_CASE(overflows_its_stack) {
  Home home("overflows_its_stack");
  platform::Child shell = start_group(home, "exec sleep 600");
  std::cout << recurse(0);
}

HARNESS_CASE(fails_on_a_thread_of_its_own) {
  Home home("fails_on_a_thread_of_its_own");
  platform::Child shell = start_group(home, "exec sleep 600");
  harness::spawn_thread([] { HARNESS_ASSERT(false, "fails on its thread"); }).join();
}

// A home with a file in it and a child sleeping beside it, its id written
// to the ready file.
platform::Child start_child(const Home& home) {
  std::ofstream(home.path() / "file") << "held\n";
  const char* program = std::getenv("ENDING_FIXTURE_CHILD");
  HARNESS_ASSERT(program != nullptr, "ENDING_FIXTURE_CHILD is not set");
  platform::Command cmd;
  cmd.program = program;
  cmd.args = {"sleep", "600000"};
  cmd.in = cmd.out = cmd.err = platform::Stdio::Null;
  platform::Child child = HARNESS_REQUIRE(platform::Child::spawn(cmd));
  std::ofstream(ready_file(), std::ios::app) << child.id() << "\n";
  return child;
}

HARNESS_CASE(passes_leaving_a_child) {
  Home home("passes_leaving_a_child");
  start_child(home).release();
}

HARNESS_CASE(waits_beside_a_child) {
  Home home("waits_beside_a_child");
  platform::Child child = start_child(home);
  hold_forever();
}

}  // namespace

HARNESS_MAIN()
