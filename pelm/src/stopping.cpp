#include "stopping.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "console_lines.hpp"
#include "failure.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "platform/wake.hpp"
#include "registry.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kLockProbeInterval = std::chrono::milliseconds(10);

// Waits until the listeners of the perches at `pending` (indexes into
// `perches`) have released their locks, or `limit` has passed; those that
// still hold them stay in `pending`.
void wait_for_lock_release(const std::vector<PerchPaths>& perches,
                           std::vector<std::size_t>& pending, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A lock that cannot be checked is not taken for released.
    std::erase_if(pending, [&](std::size_t i) {
      auto held = listener_held(perches[i]);
      return held && !held.value();
    });
    if (pending.empty() || std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(kLockProbeInterval);
  }
}

// True while a listener holds the lock; throws Failure when that cannot be told.
bool listener_known_online(const PerchPaths& perch) {
  auto held = listener_held(perch);
  if (!held) {
    throw Failure(kExitFailure,
                  "pelm: cannot stop the listener of " + perch.id +
                      ": whether it runs cannot be told, its lock cannot be tested (" +
                      held.error().display() + ")");
  }
  return held.value();
}

}  // namespace

bool report_stop(const PerchPaths& perch, StopOutcome outcome) {
  if (outcome == StopOutcome::StillRunning) {
    say("pelm: the listener of " + perch.id + " does not stop");
  }
  return outcome != StopOutcome::StillRunning && outcome != StopOutcome::Undetected;
}

StopOutcome stop_listener(const PerchPaths& perch) {
  return stop_listeners({perch}).front();
}

std::optional<std::int64_t> listener_pid(const PerchPaths& perch, bool search) {
  std::optional<InfoRecord> record;
  try {
    record = read_info(perch);
  } catch (const Failure&) {
  }
  // The record's pid, written by the listener that holds the lock, when the
  // kernel shows that process holding the listener byte; else, with
  // `search`, whichever process the kernel shows holding it (only a
  // listener takes that byte); where the system tells neither, the record's
  // pid if its start token still matches.
  const std::int64_t pid = record ? record->pid : 0;
  if (auto held = platform::FileLock::held_by(perch.lock, kListenerByte, pid)) {
    if (*held) {
      return pid;
    }
    return search ? platform::FileLock::holder_pid(perch.lock, kListenerByte) : std::nullopt;
  }
  if (record && pid > 0 && record->pid_start != 0 &&
      platform::process_start_token(pid) == record->pid_start) {
    return pid;
  }
  return std::nullopt;
}

std::vector<StopOutcome> stop_listeners(const std::vector<PerchPaths>& perches) {
  std::vector<StopOutcome> outcomes(perches.size(), StopOutcome::NotRunning);
  std::vector<std::size_t> asked;       // a request was written
  std::vector<std::size_t> pending;     // asked and rung: given the grace time
  std::vector<std::size_t> terminated;  // sent the terminate signal
  auto terminate = [&](std::size_t i) {
    outcomes[i] = StopOutcome::StillRunning;
    auto pid = listener_pid(perches[i], true);
    if (pid && *pid != platform::current_pid() && platform::process_exists(*pid)) {
      (void)platform::terminate_process(*pid);
      terminated.push_back(i);
    }
  };
  // All are asked first and then waited for together, so that listeners that
  // do not answer cost one grace time in all, not one each. One that cannot
  // be asked (a full disk) goes straight to the terminate step, and the
  // others are asked all the same.
  for (std::size_t i = 0; i < perches.size(); ++i) {
    const PerchPaths& perch = perches[i];
    try {
      if (!listener_known_online(perch)) {
        continue;
      }
    } catch (const Failure& f) {
      say(f.what());
      outcomes[i] = StopOutcome::Undetected;
      continue;
    }
    outcomes[i] = StopOutcome::Stopped;
    auto written = platform::write_file_atomic(
        perch.stop_request, std::to_string(platform::current_pid()), write_durability());
    if (!written) {
      warn("cannot write " + perch.stop_request.string() + " (" + written.error().display() +
           "); terminating the listener of " + perch.id);
      terminate(i);
      continue;
    }
    asked.push_back(i);
    auto rang = platform::ring(perch.dir);
    if (!rang) {
      warn("cannot wake the listener of " + perch.id + " (" + rang.error().display() +
           "); terminating it");
      terminate(i);
      continue;
    }
    pending.push_back(i);
  }
  wait_for_lock_release(perches, pending, kStopGrace);
  for (std::size_t i : pending) {
    terminate(i);
  }
  if (!terminated.empty()) {
    std::vector<std::size_t> still = terminated;
    wait_for_lock_release(perches, still, kTerminateGrace);
    for (std::size_t i : terminated) {
      if (std::find(still.begin(), still.end(), i) == still.end()) {
        outcomes[i] = StopOutcome::Terminated;
      }
    }
  }
  for (std::size_t i : asked) {
    std::error_code ec;
    fs::remove(perches[i].stop_request, ec);
  }
  return outcomes;
}

}  // namespace pelm
