// The registry of directories held by unfinished work, and end_leftovers().

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "leftovers_os.hpp"
#include "platform/leftovers.hpp"

namespace platform {

namespace {

struct DirRegistry {
  std::mutex mutex;
  std::uint64_t last_id = 0;
  std::map<std::uint64_t, std::filesystem::path> dirs;
};

DirRegistry& dir_registry() {
  // Never destroyed: end_leftovers() may run while static destructors do.
  static DirRegistry* registry = new DirRegistry;
  return *registry;
}

}  // namespace

std::optional<LeftoverDir> LeftoverDir::create(const std::filesystem::path& dir,
                                               std::error_code& ec) {
  DirRegistry& r = dir_registry();
  // Held by end_leftovers() for good once the process is ending.
  std::lock_guard lock(r.mutex);
  if (!std::filesystem::create_directory(dir, ec)) {
    return std::nullopt;
  }
  const std::uint64_t id = ++r.last_id;
  r.dirs.emplace(id, dir);
  detail::watchdog_note_dir(id, dir);
  return LeftoverDir(id);
}

LeftoverDir::LeftoverDir(LeftoverDir&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

LeftoverDir::~LeftoverDir() {
  if (id_ == 0) {
    return;
  }
  DirRegistry& r = dir_registry();
  std::lock_guard lock(r.mutex);
  r.dirs.erase(id_);
  detail::watchdog_forget_dir(id_);
}

namespace detail {

namespace {

struct Gate {
  std::shared_mutex mutex;
  bool ending = false;
};

Gate& spawn_gate() {
  static Gate* gate = new Gate;  // used until the process ends
  return *gate;
}

}  // namespace

SpawnGate::SpawnGate() {
  Gate& g = spawn_gate();
  g.mutex.lock_shared();
  if (g.ending) {
    g.mutex.unlock_shared();
    park_forever();
  }
}

SpawnGate::~SpawnGate() {
  spawn_gate().mutex.unlock_shared();
}

void park_forever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

void remove_dirs(const std::map<std::uint64_t, std::filesystem::path>& dirs) {
  bool confirmed = dirs.empty();
  for (int round = 0; round < 20 && !confirmed; ++round) {
    bool any_left = false;
    for (const auto& [id, dir] : dirs) {
      std::error_code ec;
      if (std::filesystem::exists(dir, ec)) {
        any_left = true;
        std::filesystem::remove_all(dir, ec);
      }
    }
    confirmed = !any_left && round > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace detail

void serve_as_watchdog() {
  detail::serve_as_watchdog_if_started_as_one();
}

void watch_leftovers() {
  detail::start_watchdog();
}

void end_leftovers() {
  // Children being started are tracked first; none starts after this.
  detail::Gate& gate = detail::spawn_gate();
  std::unique_lock closed(gate.mutex);
  gate.ending = true;
  // Never released: no directory is created or forgotten from here on.
  DirRegistry& r = dir_registry();
  r.mutex.lock();
  if (detail::watchdog_end()) {
    return;
  }
  detail::end_tracked_children();
  closed.unlock();
  // The threads that own these directories may still be at work in them
  // (the process ends right after this).
  detail::remove_dirs(r.dirs);
}

}  // namespace platform
