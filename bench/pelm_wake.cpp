// Listener figures for bench/pelm.sh:
//   bench_pelm_wake latency PELM_BIN [TRIALS]   wake latency of a running `pelm poll`
//   bench_pelm_wake idle PELM_BIN [SECONDS]     CPU time of an idle `pelm poll`
// Each prints `name: value` lines. The home is a private temporary directory,
// removed at the end; the listener is stopped and reaped.
//
// Latency: the bench stores each message exactly as `pelm send` does (the
// same library code, then the doorbell) and measures from the end of that
// send to the moment the listener's line arrives on its stdout pipe.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "paths.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "post.hpp"
#include "test_support/background.hpp"
#include "test_support/eventually.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Home {
  fs::path dir;
  Home() {
    std::mt19937_64 rng{std::random_device{}()};
    dir = platform::temp_dir() / ("pelm-bench-" + std::to_string(rng() % 1000000000));
    fs::create_directories(dir / ".claude");
    // The library reads these, like the pelm binary it drives.
    setenv("HOME", dir.c_str(), 1);
    setenv("VESK_HOME", (dir / ".vesk").c_str(), 1);
    unsetenv("PELM_SESSION_ID");
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

platform::Command pelm_cmd(const std::string& bin, std::vector<std::string> args) {
  platform::Command cmd;
  cmd.program = bin;
  cmd.args = std::move(args);
  return cmd;
}

bool run_ok(const std::string& bin, std::vector<std::string> args) {
  auto r = platform::run_captured(pelm_cmd(bin, std::move(args)), std::nullopt);
  return r && r.value().status.success();
}

// A running `pelm poll ID`, stopped and reaped at the end; its stdout is
// read on a thread that notes when each read returned.
class Listener {
 public:
  Listener(const std::string& bin, const std::string& id) : bin_(bin), id_(id) {
    auto cmd = pelm_cmd(bin, {"poll", id});
    auto started = test_support::Background::start(cmd);
    if (!started) {
      std::fprintf(stderr, "cannot start pelm poll: %s\n", started.error().display().c_str());
      std::exit(1);
    }
    poll_ = std::move(started).value();
  }
  ~Listener() { run_ok(bin_, {"stop", id_}); }
  std::int64_t pid() { return poll_->child().id(); }

  // When the body line `text` arrived (waits up to 5 s).
  std::optional<Clock::time_point> arrival(const std::string& text) {
    return poll_->arrival("\n" + text + "\n");
  }

 private:
  std::string bin_, id_;
  std::unique_ptr<test_support::Background> poll_;
};

void wait_online(const std::string& bin, const std::string& id) {
  auto online = [&] {
    auto r = platform::run_captured(pelm_cmd(bin, {"list"}), std::nullopt);
    return r && r.value().out.find(id + " ") != std::string::npos;
  };
  if (!test_support::eventually(online, std::chrono::seconds(30))) {
    std::fprintf(stderr, "listener did not come online\n");
    std::exit(1);
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

int latency(const std::string& bin, int trials) {
  Home home;
  if (!run_ok(bin, {"setup", "bench"})) {
    std::fprintf(stderr, "pelm setup failed\n");
    return 1;
  }
  Listener listener(bin, "bench");
  wait_online(bin, "bench");
  pelm::PerchPaths perch(pelm::pelmery_dir(), "bench");
  std::vector<double> micros;
  for (int t = 0; t < trials; ++t) {
    std::string body = "trial-" + std::to_string(t);
    pelm::post(perch, "bencher", body + "\n", false);
    auto sent = Clock::now();
    auto got = listener.arrival(body);
    if (!got) {
      std::fprintf(stderr, "trial %d: no wake within 5 s\n", t);
      return 1;
    }
    auto us = std::chrono::duration<double, std::micro>(*got - sent).count();
    micros.push_back(std::max(0.0, us));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let it go idle again
  }
  std::printf("pelm_wake_latency_median_ms: %.3f\n", percentile(micros, 0.5) / 1000.0);
  std::printf("pelm_wake_latency_p99_ms: %.3f\n", percentile(micros, 0.99) / 1000.0);
  std::printf("pelm_wake_latency_max_ms: %.3f\n", percentile(micros, 1.0) / 1000.0);
  std::printf("pelm_wake_trials: %d\n", trials);
  return 0;
}

// CPU time (user + system) of a process in nanoseconds, from /proc.
std::optional<double> cpu_ns(std::int64_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double run_ns = 0;
  if (sched >> run_ns) {
    return run_ns;
  }
  return std::nullopt;
}

int idle(const std::string& bin, int seconds) {
  Home home;
  if (!run_ok(bin, {"setup", "idle"})) {
    std::fprintf(stderr, "pelm setup failed\n");
    return 1;
  }
  Listener listener(bin, "idle");
  wait_online(bin, "idle");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto before = cpu_ns(listener.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = cpu_ns(listener.pid());
  if (!before || !after) {
    std::fprintf(stderr, "cannot read /proc/%lld/schedstat\n",
                 static_cast<long long>(listener.pid()));
    return 1;
  }
  std::printf("pelm_idle_listener_cpu_ms_per_%ds: %.3f\n", seconds, (*after - *before) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s latency|idle PELM_BIN [N]\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::string bin = argv[2];
  if (mode == "latency") {
    return latency(bin, argc > 3 ? std::atoi(argv[3]) : 200);
  }
  if (mode == "idle") {
    return idle(bin, argc > 3 ? std::atoi(argv[3]) : 10);
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
