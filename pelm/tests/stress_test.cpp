// A randomized stress run of the store: senders, listeners killed at random
// moments (some of them registering as they start), stop, reboot, setup and
// cleanup-session on the same perches, clean-ups killed at random points, all
// at once. Invariants: every send that exited 0 is printed whole by some
// poll (or still waits, and the final drain prints it); a message is printed
// twice only when a poll was killed right after printing it; no perch with
// messages and no message is left where `list --all`, `poll` and `reply`
// cannot reach it, once a command has met what a killed clean-up left.
//
// PELM_STRESS_SECONDS (default 6) sets the length of the run and
// PELM_STRESS_SEED its seed (default: a random one). The seed is printed
// with every failure; bench/stress.sh runs longer rounds.

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>

#include "pelm_fixture.hpp"

namespace pelm_test {
namespace {

struct SentMessage {
  int code = -1;
  std::size_t filler = 0;
};

struct PollOutput {
  std::string out;
  bool killed = false;  // ended by a signal (by the test, or by stop)
};

// The complete messages in one listener output, in order, as tag and filler
// length. A message cut short by a kill is not counted.
std::vector<std::pair<std::string, std::size_t>> complete_messages(const std::string& out) {
  std::vector<std::pair<std::string, std::size_t>> found;
  const std::string marker = "__REPLY_TO__:";
  for (auto pos = out.find(marker); pos != std::string::npos; pos = out.find(marker, pos + 1)) {
    auto body = out.find('\n', pos);
    if (body == std::string::npos) {
      break;
    }
    ++body;
    auto bar = out.find('|', body);
    if (bar == std::string::npos) {
      break;
    }
    auto dots_end = out.find_first_not_of('.', bar + 1);
    if (dots_end == std::string::npos || out.compare(dots_end, 5, "|end\n") != 0) {
      continue;
    }
    found.emplace_back(out.substr(body, bar - body), dots_end - bar - 1);
  }
  return found;
}

std::uint64_t stress_seed() {
  const char* s = std::getenv("PELM_STRESS_SEED");
  return s != nullptr && *s != '\0' ? std::strtoull(s, nullptr, 10) : std::random_device{}();
}

std::chrono::seconds stress_length() {
  const char* s = std::getenv("PELM_STRESS_SECONDS");
  return std::chrono::seconds(s != nullptr && *s != '\0' ? std::atoi(s) : 6);
}

using PelmStress = PelmTest;

TEST_F(PelmStress, RacingCommandsLoseNoMessage) {
  const std::uint64_t seed = stress_seed();
  SCOPED_TRACE("stress seed " + std::to_string(seed) +
               " (again: PELM_STRESS_SEED=" + std::to_string(seed) + ")");
  const std::vector<std::string> perches = {"p0", "p1"};
  set_session("stress");
  for (const auto& p : perches) {
    ASSERT_EQ(pelm({"setup", p}).code, 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + stress_length();
  auto running = [&] { return std::chrono::steady_clock::now() < deadline; };

  std::mutex mu;
  std::map<std::string, SentMessage> sent;
  std::vector<PollOutput> polls;
  std::map<std::string, int> ops;
  auto count = [&](const std::string& op) {
    std::lock_guard lock(mu);
    ++ops[op];
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(seed + t);
      for (int n = 0; running(); ++n) {
        const std::string& perch = perches[rng() % perches.size()];
        const std::string tag = "s" + std::to_string(t) + "-" + std::to_string(n);
        std::size_t filler = rng() % 4 == 0 ? 20000 + rng() % 40000 : rng() % 100;
        std::vector<std::vector<std::string>> forms = {
            {"deliver", perch, "s" + std::to_string(t)},
            {"send", perch, "s" + std::to_string(t)},
            {"send", perch, "s" + std::to_string(t), "--deferred"}};
        CliRun r =
            pelm(forms[rng() % forms.size()], tag + "|" + std::string(filler, '.') + "|end\n");
        std::lock_guard lock(mu);
        sent[tag] = {r.code, filler};
      }
    });
  }
  for (std::size_t t = 0; t < perches.size(); ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(seed + 100 + t);
      while (running()) {
        // Some register as they start, as a listener starting while a
        // clean-up removes its perch would.
        std::vector<std::string> args = {"poll", perches[t]};
        if (rng() % 3 == 0) {
          args.push_back("--setup");
        }
        auto listener = start(args);
        if (!listener) {
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 600));
        auto code = listener->wait_exit(1ms);
        if (!code) {
          listener->stop();
          code = listener->wait_exit(0ms);
          count("poll killed");
        }
        {
          std::lock_guard lock(mu);
          polls.push_back({listener->output(), code == -1});
        }
        if (code == 1) {  // removed by a clean-up: register it again
          pelm({"setup", perches[t]});
          count("setup after removal");
        }
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937_64 rng(seed + 200);
    while (running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 250));
      const std::string& perch = perches[rng() % perches.size()];
      std::vector<std::string> args;
      if (rng() % 5 == 0) {
        // A clean-up killed at a random point of its work.
        auto cleanup = start(std::vector<std::string>{"cleanup-session"});
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        if (cleanup && !cleanup->wait_exit(0ms)) {
          cleanup->stop();
          count("cleanup killed");
        }
        continue;
      }
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
          args = {"stop", perch};
          break;
        case 3:
        case 4:
          args = {"reboot", perch};
          break;
        case 5:
        case 6:
          args = {"cleanup-session"};
          break;
        default:
          args = {"setup", perch};
      }
      CliRun r = pelm(args);
      count(args[0] + (r.code == 0 ? "" : " failed"));
    }
  });
  for (auto& t : threads) {
    t.join();
  }

  // What killed clean-ups left is sorted out by the commands that meet it
  // (a look at the perches, the next clean-up); after that, reachable
  // messages are printed and nothing may be stranded.
  pelm({"list", "--all"});
  CliRun last_cleanup = pelm({"cleanup-session"});
  EXPECT_EQ(last_cleanup.code, 0) << last_cleanup.err;
  EXPECT_TRUE(leftovers().empty()) << "a removal left " << leftovers().front();
  for (const auto& name : pelmery_entries()) {
    fs::path dir = vesk() / "pelmery" / name;
    auto waiting = [&] {
      return files_in(dir / "inbox").size() + files_in(dir / "claimed").size();
    };
    if (!fs::exists(dir / "ready")) {
      EXPECT_EQ(waiting(), 0u) << name << " is not registered but holds messages";
      continue;
    }
    for (int round = 0; round < 10 && waiting() > 0; ++round) {
      CliRun drain = pelm({"poll", name, "--once"});
      polls.push_back({drain.out, false});
    }
    EXPECT_EQ(waiting(), 0u) << name << " keeps messages that a poll does not print";
    EXPECT_TRUE(files_in(dir / "tmp").empty()) << name << " has half-stored messages";
    EXPECT_TRUE(files_in(dir / "corrupt").empty()) << name << " set messages aside";
  }

  std::map<std::string, int> printed;
  std::map<std::string, int> killed_after;  // last whole message of a killed poll
  for (const auto& poll : polls) {
    auto messages = complete_messages(poll.out);
    for (const auto& [tag, filler] : messages) {
      auto it = sent.find(tag);
      if (it == sent.end() || it->second.filler != filler) {
        ADD_FAILURE() << "printed a message that was not sent like this: " << tag;
        continue;
      }
      ++printed[tag];
    }
    if (poll.killed && !messages.empty()) {
      ++killed_after[messages.back().first];
    }
  }
  int ok = 0;
  int duplicates = 0;
  for (const auto& [tag, message] : sent) {
    int times = printed[tag];
    if (message.code == 0) {
      ++ok;
      EXPECT_GE(times, 1) << "lost: " << tag << " (its send exited 0)";
    } else {
      EXPECT_EQ(times, 0) << "printed, but its send failed: " << tag;
    }
    if (times > 1) {
      duplicates += times - 1;
      EXPECT_LE(times - 1, killed_after[tag]) << "printed " << times << " times: " << tag;
    }
  }
  std::cout << "stress: seed " << seed << ", " << sent.size() << " sends (" << ok << " ok), "
            << polls.size() << " polls, " << duplicates << " repeated after a kill";
  for (const auto& [op, n] : ops) {
    std::cout << ", " << op << " " << n;
  }
  std::cout << "\n";
  EXPECT_GT(ok, 0) << "no send succeeded: the run proved nothing";
}

}  // namespace
}  // namespace pelm_test
