#include "pelmery.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "console_lines.hpp"
#include "failure.hpp"
#include "inbox.hpp"
#include "perch_id.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "platform/wake.hpp"
#include "timestamp.hpp"

namespace pelm {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kLockProbeInterval = std::chrono::milliseconds(10);

void check(const platform::Status& status, std::string_view what) {
  if (!status) {
    throw Failure(kExitFailure, "pelm: " + std::string(what) + ": " + status.error().display());
  }
}

// Waits until the listeners of the perches at `pending` (indexes into
// `perches`) have released their locks, or `limit` has passed; those that
// still hold them stay in `pending`.
void wait_for_lock_release(const std::vector<PerchPaths>& perches,
                           std::vector<std::size_t>& pending, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::erase_if(pending, [&](std::size_t i) { return !listener_online(perches[i]); });
    if (pending.empty() || std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(kLockProbeInterval);
  }
}

// Brings a perch that was moved to `trash` with messages in it back under
// its name; when the name was taken again meanwhile (a new `setup`), its
// messages move into the new perch's inbox instead. Throws Failure, naming
// the trash folder, when neither works.
void salvage(const PerchPaths& trash, const PerchPaths& perch) {
  if (platform::rename_replace(trash.dir, perch.dir)) {
    if (!path_exists(perch.ready)) {
      check(platform::rename_replace(perch.dir / "removing", perch.ready),
            "cannot restore " + perch.ready.string());
    }
    return;
  }
  check(platform::create_private_dir(perch.inbox),
        "cannot restore the messages of " + perch.id + " from " + trash.dir.string());
  for (const auto* dir : {&trash.inbox, &trash.claimed}) {
    for (const auto& name : message_names(*dir)) {
      check(platform::rename_replace(*dir / name, perch.inbox / name),
            "cannot restore the messages of " + perch.id + " from " + trash.dir.string());
    }
  }
  std::error_code ec;
  fs::remove_all(trash.dir, ec);
}

}  // namespace

bool path_exists(const fs::path& path) {
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) {
    throw Failure(kExitFailure, "pelm: cannot check " + path.string() + ": " + ec.message());
  }
  return exists;
}

std::optional<std::string> perch_problem(const PerchPaths& perch) {
  auto problem = [](const platform::Status& checked) -> std::optional<std::string> {
    if (checked || checked.error().kind() == platform::ErrorKind::NotFound) {
      return std::nullopt;
    }
    return checked.error().display();
  };
  // An entry of the wrong type is no danger (using it fails); one that is a
  // link, or that another user could change, is.
  for (const auto* entry :
       {&perch.dir, &perch.inbox, &perch.tmp, &perch.claimed, &perch.read, &perch.corrupt,
        &perch.ready, &perch.info, &perch.lock, &perch.stop_request, &perch.notes, &perch.wake}) {
    if (auto p = problem(platform::check_private_entry(*entry))) {
      return p;
    }
  }
  return std::nullopt;
}

void require_sound_perch(const PerchPaths& perch) {
  if (auto problem = perch_problem(perch)) {
    throw Failure(kExitFailure, "pelm: unsafe store refused: " + *problem);
  }
}

bool perch_registered(const PerchPaths& perch) {
  return path_exists(perch.ready);
}

std::vector<fs::directory_entry> list_dir(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw Failure(kExitFailure, "pelm: cannot list " + dir.string() + ": " + ec.message());
  }
  return entries;
}

std::vector<std::string> perch_ids(const fs::path& pelmery) {
  std::vector<std::string> ids;
  for (const auto& entry : list_dir(pelmery)) {
    std::string name = entry.path().filename().string();
    if (!is_valid_id(name)) {
      continue;
    }
    std::error_code type_ec;
    auto type = entry.symlink_status(type_ec).type();
    if (type != fs::file_type::directory && type != fs::file_type::symlink) {
      continue;
    }
    if (auto problem = perch_problem(PerchPaths(pelmery, name))) {
      warn("skipping perch " + name + ": " + *problem);
      continue;
    }
    ids.push_back(std::move(name));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<InfoRecord> read_info(const PerchPaths& perch) {
  auto text = read_file(perch.info);
  if (!text) {
    return std::nullopt;
  }
  std::string error;
  auto record = parse_info(*text, &error);
  if (!record) {
    warn("ignoring corrupt record " + perch.info.string() + ": " + error);
    return std::nullopt;
  }
  if (record->pelm_id.empty()) {
    record->pelm_id = perch.id;
  }
  return record;
}

namespace {

// True while a listener holds the lock; throws Failure when that cannot be told.
bool listener_known_online(const PerchPaths& perch) {
  auto held = platform::FileLock::is_held(perch.lock);
  if (!held) {
    throw Failure(kExitFailure,
                  "pelm: cannot check the listener of " + perch.id + ": " + held.error().display());
  }
  return held.value();
}

}  // namespace

bool listener_online(const PerchPaths& perch) {
  auto held = platform::FileLock::is_held(perch.lock);
  if (!held) {
    warn("cannot check the listener of " + perch.id + ": " + held.error().display());
    return false;
  }
  return held.value();
}

InfoRecord fresh_record(const std::string& id, std::string_view state) {
  InfoRecord r;
  r.pelm_id = id;
  r.pid = platform::current_pid();
  r.mode = "listen";
  r.started = format_rfc3339(Clock::now());
  r.session_id = session_id_from_env();
  r.state = std::string(state);
  return r;
}

void ensure_perch_dirs(const PerchPaths& perch) {
  make_data_dirs(perch.dir.parent_path());
  for (const auto* dir : {&perch.dir, &perch.inbox, &perch.tmp, &perch.claimed, &perch.read}) {
    make_store_dir(*dir);
  }
  require_sound_perch(perch);
}

void register_perch(const PerchPaths& perch, const InfoRecord& record) {
  ensure_perch_dirs(perch);
  check(platform::write_file_atomic(perch.info, info_to_json(record), write_durability()),
        "cannot write " + perch.info.string());
  if (!perch_registered(perch)) {
    check(platform::write_file_atomic(perch.ready, "", write_durability()),
          "cannot write " + perch.ready.string());
  }
}

StopOutcome stop_listener(const PerchPaths& perch) {
  return stop_listeners({perch}).front();
}

std::vector<StopOutcome> stop_listeners(const std::vector<PerchPaths>& perches) {
  std::vector<StopOutcome> outcomes(perches.size(), StopOutcome::NotRunning);
  std::vector<std::size_t> asked;
  auto withdraw_requests = [&] {
    for (std::size_t i : asked) {
      std::error_code ec;
      fs::remove(perches[i].stop_request, ec);
    }
  };
  // All are asked first and then waited for together, so that listeners that
  // do not answer cost one grace time in all, not one each.
  try {
    for (std::size_t i = 0; i < perches.size(); ++i) {
      const PerchPaths& perch = perches[i];
      if (!listener_known_online(perch)) {
        continue;
      }
      asked.push_back(i);
      check(platform::write_file_atomic(perch.stop_request, std::to_string(platform::current_pid()),
                                        write_durability()),
            "cannot write " + perch.stop_request.string());
      check(platform::ring(perch.dir), "cannot wake the listener of " + perch.id);
      outcomes[i] = StopOutcome::Stopped;
    }
  } catch (const Failure&) {
    withdraw_requests();
    throw;
  }
  std::vector<std::size_t> pending = asked;
  wait_for_lock_release(perches, pending, kStopGrace);
  std::vector<std::size_t> terminated;
  for (std::size_t i : pending) {
    outcomes[i] = StopOutcome::StillRunning;
    // Read only now: a listener writes its record after taking the lock.
    auto record = read_info(perches[i]);
    if (record && record->pid > 0 && record->pid != platform::current_pid() &&
        platform::process_exists(record->pid)) {
      (void)platform::terminate_process(record->pid);
      terminated.push_back(i);
    }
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
  withdraw_requests();
  return outcomes;
}

std::size_t unread_count(const PerchPaths& perch) {
  return message_names(perch.inbox).size() + message_names(perch.claimed).size();
}

RemoveOutcome remove_perch_unless_unread(const PerchPaths& perch, std::size_t* unread) {
  const fs::path removing = perch.dir / "removing";
  auto marked = platform::rename_replace(perch.ready, removing);
  if (!marked) {
    if (marked.error().kind() == platform::ErrorKind::NotFound) {
      return RemoveOutcome::Gone;
    }
    check(marked, "cannot remove " + perch.id);
  }
  auto keep = [&](const PerchPaths& where) {
    check(platform::rename_replace(where.dir / "removing", where.ready),
          "cannot restore " + where.ready.string());
  };
  std::size_t count = 0;
  bool listening = false;
  try {
    count = unread_count(perch);
    listening = count == 0 && listener_known_online(perch);
  } catch (const Failure&) {
    keep(perch);
    throw;
  }
  if (count > 0 || listening) {
    keep(perch);
    *unread = count;
    return RemoveOutcome::Kept;
  }
  // Out of the pelmery in one step: a sender that comes later finds no
  // folder to write into, and nothing half-removed stays under the name.
  static std::atomic<unsigned> counter{0};
  const PerchPaths trash(perch.dir.parent_path(), ".removed-" + perch.id + "-" +
                                                      std::to_string(platform::current_pid()) +
                                                      "-" + std::to_string(counter.fetch_add(1)));
  auto moved = platform::rename_replace(perch.dir, trash.dir);
  if (!moved) {
    keep(perch);
    check(moved, "cannot remove " + perch.id);
  }
  // A sender that passed its check of `ready` before it was renamed may have
  // put a message in the inbox after the count: it went along with the
  // folder, and nothing can reach the trash any more, so this count is final.
  std::size_t late = 0;
  try {
    late = unread_count(trash);
  } catch (const Failure&) {
    late = 1;  // unknown: keep everything
  }
  if (late > 0) {
    salvage(trash, perch);
    *unread = late;
    return RemoveOutcome::Kept;
  }
  std::error_code ec;
  fs::remove_all(trash.dir, ec);
  if (ec) {
    warn("removed " + perch.id + ", but cannot delete " + trash.dir.string() + ": " + ec.message());
  }
  return RemoveOutcome::Removed;
}

}  // namespace pelm
