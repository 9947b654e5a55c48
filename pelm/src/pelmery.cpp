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
#include "settings.hpp"
#include "timestamp.hpp"

namespace pelm {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(3);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kLockProbeInterval = std::chrono::milliseconds(10);
constexpr auto kLockRetry = std::chrono::milliseconds(5);
constexpr int kRestoreAttempts = 3;
constexpr auto kRestoreRetry = std::chrono::milliseconds(10);

// Waits until the listeners of the perches at `pending` (indexes into
// `perches`) have released their locks, or `limit` has passed; those that
// still hold them stay in `pending`.
void wait_for_lock_release(const std::vector<PerchPaths>& perches,
                           std::vector<std::size_t>& pending, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A lock that cannot be checked is not taken for released.
    std::erase_if(pending, [&](std::size_t i) {
      auto held = platform::FileLock::is_held(perches[i].lock);
      return held && !held.value();
    });
    if (pending.empty() || std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(kLockProbeInterval);
  }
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
  if (!path_exists(perch.ready)) {
    check(platform::write_file_atomic(perch.ready, "", write_durability()),
          "cannot write " + perch.ready.string());
  }
}

void register_or_describe(const PerchPaths& perch, const InfoRecord& record) {
  if (!path_exists(perch.ready)) {
    register_perch(perch, record);
    return;
  }
  ensure_perch_dirs(perch);
  auto written = platform::write_file_atomic(perch.info, info_to_json(record), write_durability());
  if (!written) {
    warn("cannot update " + perch.info.string() + " (" + written.error().display() +
         "); the perch stays registered");
  }
}

StopOutcome stop_listener(const PerchPaths& perch) {
  return stop_listeners({perch}).front();
}

std::optional<std::int64_t> listener_pid(const PerchPaths& perch) {
  std::optional<InfoRecord> record;
  try {
    record = read_info(perch);
  } catch (const Failure&) {
  }
  // The lock's holder as the kernel names it (a listener takes its lock
  // itself), then the record's pid: the one that has the lock file open.
  for (auto pid : {platform::FileLock::holder_pid(perch.lock),
                   record ? std::optional<std::int64_t>(record->pid) : std::nullopt}) {
    if (!pid || *pid <= 0) {
      continue;
    }
    if (auto has_open = platform::process_has_open(*pid, perch.lock)) {
      if (*has_open) {
        return pid;
      }
      continue;
    }
    // Where the system does not tell, the record's start token must match.
    if (record && *pid == record->pid && record->pid_start != 0 &&
        platform::process_start_token(*pid) == record->pid_start) {
      return pid;
    }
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
    auto pid = listener_pid(perches[i]);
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
      outcomes[i] = StopOutcome::StillRunning;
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

std::size_t unread_count(const PerchPaths& perch) {
  return message_names(perch.inbox).size() + message_names(perch.claimed).size();
}

platform::Result<std::optional<platform::FileLock>> take_perch_lock(
    const PerchPaths& perch, std::chrono::milliseconds wait) {
  auto lock = platform::FileLock::try_acquire(perch.lock);
  for (auto waited = std::chrono::milliseconds(0); lock && !lock.value() && waited < wait;
       waited += kLockRetry) {
    std::this_thread::sleep_for(kLockRetry);
    lock = platform::FileLock::try_acquire(perch.lock);
  }
  if (lock && lock.value()) {
    // Taken on a file that a clean-up moved away (with its perch) meanwhile:
    // that is not this perch's lock.
    auto same = lock.value()->still_at(perch.lock);
    if (!same) {
      return same.error();
    }
    if (!same.value()) {
      return platform::SysError::custom(platform::ErrorKind::NotFound,
                                        perch.lock.string() + " was moved away");
    }
  }
  return lock;
}

namespace {

fs::path removing_marker(const PerchPaths& perch) {
  return perch.dir / "removing";
}

// Renames `removing` back to `ready`, trying a few times: a perch left with
// `removing` alone is out of reach until a later command restores it.
void restore_ready(const PerchPaths& perch) {
  auto restored = platform::rename_replace(removing_marker(perch), perch.ready);
  for (int attempt = 1; !restored && attempt < kRestoreAttempts; ++attempt) {
    std::this_thread::sleep_for(kRestoreRetry);
    restored = platform::rename_replace(removing_marker(perch), perch.ready);
  }
  check(restored, "cannot restore " + perch.ready.string() +
                      " (the next command that meets the perch restores it)");
}

// Brings a perch that was moved to `trash` with messages in it back under
// its name; when the name was taken again meanwhile (a new `setup`), its
// messages move into the new perch's inbox instead. Throws Failure, naming
// the trash folder, when neither works.
void salvage(const PerchPaths& trash, const PerchPaths& perch) {
  if (platform::rename_replace(trash.dir, perch.dir)) {
    if (!path_exists(perch.ready)) {
      if (path_exists(removing_marker(perch))) {
        restore_ready(perch);
      } else {
        check(platform::write_file_atomic(perch.ready, "", write_durability()),
              "cannot restore " + perch.ready.string());
      }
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

// A moved-out perch is `.removed-ID-PID-N`: the id, or nothing for another name.
std::optional<std::string> removed_folder_id(const std::string& name) {
  constexpr std::string_view prefix = ".removed-";
  if (name.rfind(prefix, 0) != 0) {
    return std::nullopt;
  }
  std::string rest = name.substr(prefix.size());
  for (int part = 0; part < 2; ++part) {
    auto dash = rest.rfind('-');
    if (dash == std::string::npos || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
      return std::nullopt;
    }
    rest.resize(dash);
  }
  if (!is_valid_id(rest)) {
    return std::nullopt;
  }
  return rest;
}

// The rest of a clean-up's decision, with the perch's lock held and its
// `ready` renamed to `removing`: a perch holding anything unread gets its
// `ready` back; an empty one is moved out of the pelmery in one rename,
// counted once more there, and deleted, or brought back if a late sender
// put a message in it.
RemoveOutcome decide_removal(const PerchPaths& perch, std::optional<platform::FileLock>& lock,
                             std::size_t* unread) {
  std::size_t count = 0;
  try {
    count = unread_count(perch);
  } catch (const Failure&) {
    restore_ready(perch);
    throw;
  }
  if (count > 0) {
    restore_ready(perch);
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
    restore_ready(perch);
    check(moved, "cannot remove " + perch.id);
  }
  // A sender that passed its check of `ready` before it was renamed may have
  // put a message in the inbox after the count: it went along with the
  // folder, and nothing can reach the trash any more, so this count is final.
  // Whoever meets a trash folder that is left behind (this process killed
  // now) sorts it out the same way: see sweep_removed().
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
  // Nothing can put a message in the trash now; its lock file is let go
  // before it is deleted (Windows deletes no folder with a file open in it).
  lock.reset();
  std::error_code ec;
  fs::remove_all(trash.dir, ec);
  if (ec) {
    warn("removed " + perch.id + ", but cannot delete " + trash.dir.string() + ": " + ec.message());
  }
  return RemoveOutcome::Removed;
}

}  // namespace

bool perch_registered(const PerchPaths& perch) {
  if (path_exists(perch.ready)) {
    return true;
  }
  if (!path_exists(removing_marker(perch))) {
    return false;
  }
  // A clean-up marked the perch and did not finish (it was killed, or could
  // not restore `ready`). While one runs it holds the lock; when nobody
  // does, its decision is finished here.
  auto lock = take_perch_lock(perch, std::chrono::milliseconds(0));
  if (!lock || !lock.value()) {
    return false;
  }
  if (path_exists(perch.ready)) {
    return true;
  }
  if (!path_exists(removing_marker(perch))) {
    return false;
  }
  std::size_t unread = 0;
  return decide_removal(perch, lock.value(), &unread) == RemoveOutcome::Kept;
}

RemoveOutcome remove_perch_unless_unread(const PerchPaths& perch, std::size_t* unread) {
  // The perch's lock, held to the end: no listener can start on the perch
  // while it is being removed (one starting now waits for it), and a second
  // clean-up keeps away.
  auto lock = take_perch_lock(perch, kLockWait);
  if (!lock) {
    if (lock.error().kind() == platform::ErrorKind::NotFound) {
      return RemoveOutcome::Gone;
    }
    throw Failure(kExitFailure, "pelm: cannot remove " + perch.id + ": " + lock.error().display());
  }
  if (!lock.value()) {
    *unread = 0;
    return RemoveOutcome::Kept;  // a listener took it up again
  }
  auto marked = platform::rename_replace(perch.ready, removing_marker(perch));
  if (!marked) {
    if (marked.error().kind() != platform::ErrorKind::NotFound) {
      check(marked, "cannot remove " + perch.id);
    }
    // No `ready`: not registered, unless an earlier clean-up left it marked;
    // its decision is taken over.
    if (!path_exists(removing_marker(perch))) {
      return RemoveOutcome::Gone;
    }
  }
  return decide_removal(perch, lock.value(), unread);
}

void sweep_removed(const fs::path& pelmery, const std::optional<std::string>& only) {
  std::vector<fs::directory_entry> entries;
  try {
    entries = list_dir(pelmery);
  } catch (const Failure& f) {
    say(f.what());
    return;
  }
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    auto id = removed_folder_id(name);
    if (!id || (only && *id != *only) || !platform::check_private_dir(entry.path())) {
      continue;
    }
    const PerchPaths trash(pelmery, name);
    // A clean-up working on it holds its lock.
    auto lock = platform::FileLock::try_acquire(trash.lock);
    if (!lock || !lock.value()) {
      continue;
    }
    try {
      if (unread_count(trash) > 0) {
        salvage(trash, PerchPaths(pelmery, *id));
        warn("brought back " + *id + " with its unread messages from " + trash.dir.string());
      } else {
        lock.value().reset();
        std::error_code ec;
        fs::remove_all(trash.dir, ec);
      }
    } catch (const Failure& f) {
      say(f.what());
    }
  }
}

}  // namespace pelm
