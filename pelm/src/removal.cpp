#include "removal.hpp"

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console_lines.hpp"
#include "failure.hpp"
#include "message_store.hpp"
#include "perch_id.hpp"
#include "perch_layout.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "platform/wake.hpp"
#include "registry.hpp"
#include "session_index.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

constexpr int kRestoreAttempts = 3;
constexpr auto kRestoreRetry = std::chrono::milliseconds(10);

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
// messages move into the new perch's inbox instead, and its listener (which
// only that one can have) is woken for them, and the emptied trash folder is
// deleted once `trash_lock` (its guard) is let go: Windows deletes no folder
// with a file open in it. Throws Failure, naming the trash folder, when
// neither works.
void salvage(const PerchPaths& trash, const PerchPaths& perch,
             std::optional<platform::FileLock>& trash_lock) {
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
  if (auto rang = platform::ring(perch.dir); !rang) {
    warn("brought back messages for " + perch.id +
         ", but cannot wake its listener: " + rang.error().display());
  }
  trash_lock.reset();
  std::error_code ec;
  fs::remove_all(trash.dir, ec);
}

// Deletes the messages waiting in the perch (inbox/ and claimed/). Throws
// Failure when one cannot be deleted.
void discard_messages(const PerchPaths& perch) {
  for (const auto* dir : {&perch.inbox, &perch.claimed}) {
    for (const auto& name : message_names(*dir)) {
      std::error_code ec;
      fs::remove(*dir / name, ec);
      if (ec) {
        throw Failure(kExitFailure,
                      "pelm: cannot discard " + (*dir / name).string() + ": " + ec.message());
      }
    }
  }
}

// The id of a moved-out perch's folder, named `ID-PID-N` in the leftovers
// folder (`.removed-ID-PID-N` in the pelmery itself, where earlier versions of
// pelm moved it), or nothing for another name.
std::optional<std::string> leftover_id(std::string_view name) {
  for (int part = 0; part < 2; ++part) {
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == name.size() ||
        name.find_first_not_of("0123456789", dash + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    name = name.substr(0, dash);
  }
  if (!is_valid_id(name)) {
    return std::nullopt;
  }
  return std::string(name);
}

constexpr std::string_view kOldLeftoverPrefix = ".removed-";

std::optional<std::string> old_leftover_id(std::string_view name) {
  if (!name.starts_with(kOldLeftoverPrefix)) {
    return std::nullopt;
  }
  return leftover_id(name.substr(kOldLeftoverPrefix.size()));
}

// Sorts out the moved-out perch folders in `dir` whose names `id_of` accepts
// (those of `only`, when given), as sweep_removed() says. `shown_dir` prefixes
// a folder's name in messages.
void sort_out_leftovers(const fs::path& pelmery, const fs::path& dir, std::string_view shown_dir,
                        std::optional<std::string> (*id_of)(std::string_view),
                        const std::optional<std::string>& only) {
  // Only the leftovers are kept while the folder is listed (the pelmery may
  // hold 200,000 perches); they are sorted out once it has been.
  std::vector<std::pair<std::string, std::string>> found;  // name, id
  try {
    for_each_entry(dir, [&](const fs::directory_entry& entry) {
      std::string name = entry.path().filename().string();
      auto id = id_of(name);
      if (id && (!only || *id == *only)) {
        found.emplace_back(std::move(name), std::move(*id));
      }
    });
  } catch (const Failure& f) {
    say(f.what());
    return;
  }
  for (const auto& [name, id] : found) {
    const PerchPaths trash(dir, name);
    // Nothing of it is moved or counted unless every entry is as a perch's
    // would be: a link in it could carry files from anywhere into a perch.
    if (auto problem = leftover_problem(trash)) {
      warn("leaving " + shown(std::string(shown_dir) + name) + " where it is: " + *problem);
      continue;
    }
    // A clean-up working on it holds its guard.
    auto lock = platform::FileLock::try_acquire(trash.lock, kGuardByte);
    if (!lock || !lock.value()) {
      continue;
    }
    try {
      if (unread_count(trash) > 0) {
        salvage(trash, PerchPaths(pelmery, id), lock.value());
        warn("brought back " + id + " with its unread messages from " + trash.dir.string());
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

// Makes the leftovers folder when it is missing, else checks that it is a
// private folder (Failure when not). Before it is made, the pelmery is
// searched once for what earlier versions of pelm left in it, sorted out
// where it lies: once the folder exists, a look for one perch's leftovers
// reads the folder alone, which holds nothing when no clean-up was cut
// short, where a look through the pelmery lists every perch. Killed before
// the folder is made, the next command searches again. True when it
// searched the pelmery.
bool prepare_leftovers_dir(const fs::path& pelmery) {
  const fs::path dir = leftovers_dir(pelmery);
  const bool search = !path_exists(dir);
  if (search) {
    sort_out_leftovers(pelmery, pelmery, "", old_leftover_id, std::nullopt);
  }
  make_store_dir(dir);
  return search;
}

// The rest of a clean-up's decision, with the perch's lock held and its
// `ready` renamed to `removing`: a perch holding anything unread gets its
// `ready` back; an empty one is moved out of the pelmery in one rename,
// counted once more there, and deleted, or brought back if a late sender
// put a message in it.
RemoveOutcome decide_removal(const PerchPaths& perch, std::optional<platform::FileLock>& lock,
                             std::size_t* unread) {
  const fs::path pelmery = perch.dir.parent_path();
  std::size_t count = 0;
  try {
    // First, as it may bring messages back into this very perch.
    prepare_leftovers_dir(pelmery);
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
  const PerchPaths trash(leftovers_dir(pelmery), perch.id + "-" +
                                                     std::to_string(platform::current_pid()) + "-" +
                                                     std::to_string(counter.fetch_add(1)));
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
    salvage(trash, perch, lock);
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

// Drops a removed perch from the session index (session_index.hpp), for the
// session its record carried (read under the guard, before the perch was
// moved out). Only while no folder of that id exists, checked under the
// index lock: a `setup` of the id that made its folder since (it makes it
// before it lists itself under that lock) may have listed the new perch for
// the same session, and that listing stays. Killed before this, the listing
// stays behind as a candidate that no lookup takes (it finds no perch).
RemoveOutcome unlist_if_removed(const PerchPaths& perch, const std::optional<std::string>& session,
                                RemoveOutcome outcome) {
  if (outcome == RemoveOutcome::Removed && session) {
    unlist_perch(perch.dir.parent_path(), *session, perch.id, Unlist::IfGone);
  }
  return outcome;
}

}  // namespace

void settle_left_removal(const PerchPaths& perch) {
  if (path_exists(perch.ready) || !path_exists(removing_marker(perch))) {
    return;
  }
  require_sound_perch(perch);
  // A clean-up marked the perch and did not finish (it was killed, or could
  // not restore `ready`). While one runs it holds the lock; when nobody
  // does, its decision is finished here.
  auto lock = take_perch_lock(perch, kGuardByte, std::chrono::milliseconds(0));
  if (!lock || !lock.value() || path_exists(perch.ready) || !path_exists(removing_marker(perch))) {
    return;
  }
  std::size_t unread = 0;
  const auto session = recorded_session(perch);
  unlist_if_removed(perch, session, decide_removal(perch, lock.value(), &unread));
}

bool registered_after_settling(const PerchPaths& perch) {
  settle_left_removal(perch);
  return perch_registered(perch);
}

void require_registered_after_settling(const PerchPaths& perch) {
  settle_left_removal(perch);
  require_registered(perch);
}

RemoveOutcome remove_perch_unless_unread(const PerchPaths& perch,
                                         const std::optional<std::string>& session,
                                         std::size_t* unread, bool discard_unread) {
  // The perch's guard, held to the end: no listener can start and no `setup`
  // register on the perch while it is being removed (one starting now waits
  // for it), and a second clean-up keeps away.
  auto lock = take_perch_lock(perch, kGuardByte, kGuardWait);
  if (!lock) {
    if (lock.error().kind() == platform::ErrorKind::NotFound) {
      return RemoveOutcome::Gone;
    }
    throw Failure(kExitFailure, "pelm: cannot remove " + perch.id + ": " + lock.error().display());
  }
  if (!lock.value()) {
    throw Failure(
        kExitFailure,
        "pelm: " + perch.id + " is being changed by another pelm command; it was not removed");
  }
  auto listening = listener_held(perch);
  if (!listening) {
    throw Failure(kExitFailure, "pelm: cannot remove " + perch.id +
                                    ": cannot check its listener: " + listening.error().display());
  }
  if (listening.value()) {
    *unread = 0;
    return RemoveOutcome::Kept;  // a listener took it up again
  }
  // Chosen by its record before the guard was taken: a `setup` for another
  // session may have registered it since, and then it is not this session's.
  auto record = read_info(perch);
  if (session && (!record || record->session_id != *session)) {
    return record || path_exists(perch.ready) ? RemoveOutcome::Taken : RemoveOutcome::Gone;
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
  if (discard_unread) {
    try {
      discard_messages(perch);
    } catch (const Failure&) {
      restore_ready(perch);
      throw;
    }
  }
  return unlist_if_removed(perch, record ? std::optional(record->session_id) : std::nullopt,
                           decide_removal(perch, lock.value(), unread));
}

void sweep_removed(const fs::path& pelmery, const std::optional<std::string>& only) {
  try {
    if (!path_exists(pelmery)) {
      return;
    }
    // A full sweep searches the pelmery itself every time: an earlier version
    // of pelm may have been cut short there since the leftovers folder was
    // made.
    if (!prepare_leftovers_dir(pelmery) && !only) {
      sort_out_leftovers(pelmery, pelmery, "", old_leftover_id, std::nullopt);
    }
  } catch (const Failure& f) {
    say(f.what());
    return;
  }
  sort_out_leftovers(pelmery, leftovers_dir(pelmery), ".removed/", leftover_id, only);
}

}  // namespace pelm
