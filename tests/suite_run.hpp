#pragma once

// A suite started by a test of how it ends: its standard output and error
// drained from the start, so that it never stalls on a full pipe.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "platform/process.hpp"

// A new directory for one suite run, with the folder `tmp` in it (the
// suite's temporary folder).
inline std::filesystem::path make_run_root() {
  std::random_device rd;
  std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      ("suite-ending-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(root / "tmp");
  return root;
}

struct SuiteRun {
  platform::Child child;
  platform::StreamDrain out;
  platform::StreamDrain err;

  static platform::Result<SuiteRun> start(platform::Command cmd) {
    cmd.out = platform::Stdio::Pipe;
    cmd.err = platform::Stdio::Pipe;
    platform::Result<platform::Child> spawned = platform::Child::spawn(cmd);
    if (!spawned) {
      return spawned.error();
    }
    platform::Child child = std::move(spawned).value();
    platform::StreamDrain out(child.take_stdout());
    platform::StreamDrain err(child.take_stderr());
    return SuiteRun{std::move(child), std::move(out), std::move(err)};
  }

  // How it ended, within 30 s; else (a failure of the test) it is stopped
  // and nothing.
  std::optional<platform::ExitStatus> wait() {
    platform::Result<std::optional<platform::ExitStatus>> status =
        child.wait_for(std::chrono::seconds(30));
    EXPECT_TRUE(status) << status.error().debug();
    if (status && status.value()) {
      return *status.value();
    }
    (void)child.stop();
    ADD_FAILURE() << "the suite did not end within 30 s";
    return std::nullopt;
  }
};
