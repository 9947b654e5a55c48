// Listener figures for bench/pelm.sh:
//   bench_pelm_wake latency PELM_BIN [TRIALS]   wake latency of a running `pelm poll`
//   bench_pelm_wake idle PELM_BIN [SECONDS]     CPU time of an idle `pelm poll`
//   bench_pelm_wake senders PELM_BIN [EACH]     4 concurrent `pelm send`ers
// Each prints `name: value` lines. The home is a private temporary directory,
// removed at the end; the listener is stopped and reaped.
//
// Latency: the bench stores each message exactly as `pelm send` does (the
// same library code, then the doorbell) and measures from the end of that
// send to the moment the listener's line arrives on its stdout pipe.
//
// Senders: 4 threads each run `pelm send` EACH times (default 100) into one
// running listener; the figure is messages per second from the first start
// to the last message printed by the listener. The floor is the same 4
// threads starting /bin/true as often, in the same way (posix_spawn, the same
// stdin file), measured in the same run; rounds alternate and the medians
// are printed with their ratio.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include "test_support/text.hpp"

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

// A running `pelm poll ID`, stopped by `pelm stop ID` at the end (killed
// when that leaves it running for 5 s) and reaped; its stdout is read on a
// thread that notes when each read returned.
class PollProcess {
 public:
  PollProcess(const std::string& bin, const std::string& id) : bin_(bin), id_(id) {
    auto cmd = pelm_cmd(bin, {"poll", id});
    auto started = test_support::Background::start(cmd);
    if (!started) {
      std::fprintf(stderr, "cannot start pelm poll: %s\n", started.error().display().c_str());
      std::exit(1);
    }
    poll_ = std::move(started).value();
  }
  ~PollProcess() {
    auto run_stop = [this](platform::Child&) {
      run_ok(bin_, {"stop", id_});
      return platform::ok_status();
    };
    poll_->stop({run_stop, std::chrono::seconds(5)});
  }
  std::int64_t pid() { return poll_->child().id(); }

  // Waits until `count` more body lines `text` have arrived since the last
  // forget(text) (up to `limit`); true then.
  bool wait_count(const std::string& text, std::size_t count, std::chrono::seconds limit) {
    return poll_->wait_for_count(line(text), seen_ + count, limit);
  }

  // Counts afresh from here: lines `text` received so far are forgotten.
  void forget(const std::string& text) {
    seen_ = test_support::occurrences(poll_->output(), line(text));
  }

  // When the body line `text` arrived (waits up to 5 s).
  std::optional<Clock::time_point> arrival(const std::string& text) {
    return poll_->arrival(line(text));
  }

 private:
  std::string bin_, id_;
  static std::string line(const std::string& text) { return "\n" + text + "\n"; }

  std::unique_ptr<test_support::Background> poll_;
  std::size_t seen_ = 0;  // lines counted before the last forget()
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
  const auto i = static_cast<std::size_t>(std::llround(p * static_cast<double>(v.size() - 1)));
  return v[std::min(i, v.size() - 1)];
}

int latency(const std::string& bin, int trials) {
  Home home;
  if (!run_ok(bin, {"setup", "bench"})) {
    std::fprintf(stderr, "pelm setup failed\n");
    return 1;
  }
  PollProcess listener(bin, "bench");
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
  PollProcess listener(bin, "idle");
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

extern "C" char** environ;

// Runs `argv` to its end with stdin from `input` and no output; false when
// it could not be started or did not exit 0.
bool spawn_quiet(const std::vector<std::string>& words, const std::string& input) {
  std::vector<char*> argv;
  for (const auto& w : words) {
    argv.push_back(const_cast<char*>(w.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds for 4 threads to run `words` `each` times each.
double four_threads(const std::vector<std::string>& words, const std::string& input, int each,
                    std::atomic<bool>& failed) {
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        if (!spawn_quiet(words, input)) {
          failed = true;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int senders(const std::string& bin, int each) {
  Home home;
  if (!run_ok(bin, {"setup", "bench"})) {
    std::fprintf(stderr, "pelm setup failed\n");
    return 1;
  }
  const std::string input = (home.dir / "message").string();
  std::ofstream(input) << "bench message\n";
  PollProcess listener(bin, "bench");
  wait_online(bin, "bench");
  const std::size_t total = 4 * static_cast<std::size_t>(each);
  std::vector<double> pelm_rates, true_rates;
  std::atomic<bool> failed{false};
  for (int round = 0; round < 3; ++round) {
    listener.forget("bench message");
    auto start = Clock::now();
    (void)four_threads({bin, "send", "bench", "bencher"}, input, each, failed);
    if (failed || !listener.wait_count("bench message", total, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the listener did not print every message\n");
      return 1;
    }
    double pelm_s = std::chrono::duration<double>(Clock::now() - start).count();
    pelm_rates.push_back(static_cast<double>(total) / pelm_s);
    double true_s = four_threads({"/bin/true"}, input, each, failed);
    true_rates.push_back(static_cast<double>(total) / true_s);
  }
  double pelm_rate = percentile(pelm_rates, 0.5);
  double true_rate = percentile(true_rates, 0.5);
  std::printf("pelm_4_senders_msgs_per_s: %.0f\n", pelm_rate);
  std::printf("bin_true_4_spawners_per_s: %.0f\n", true_rate);
  std::printf("pelm_4_senders_vs_bin_true_ratio: %.2f\n", pelm_rate / true_rate);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s latency|idle|senders PELM_BIN [N]\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  std::string bin = argv[2];
  if (mode == "latency") {
    return latency(bin, argc > 3 ? std::atoi(argv[3]) : 200);
  }
  if (mode == "senders") {
    return senders(bin, argc > 3 ? std::atoi(argv[3]) : 100);
  }
  if (mode == "idle") {
    return idle(bin, argc > 3 ? std::atoi(argv[3]) : 10);
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
