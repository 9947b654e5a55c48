#pragma once

// The registry of perches: registration, records, liveness and stopping.
//
// A perch is registered when its `ready` marker exists. It is online while a
// listener holds its `listener.lock`; the pid in the record is only a hint
// (pids are reused), so a record naming a dead or unrelated process with no
// lock holder is simply offline.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "info_record.hpp"
#include "paths.hpp"
#include "platform/file_lock.hpp"

namespace pelm {

// True when the perch's `ready` marker exists. A perch that a clean-up marked
// `removing` and left (killed, or unable to restore `ready`) has the
// clean-up's decision finished here when no clean-up runs any more: it is
// registered again when it holds anything unread, and removed otherwise.
// Throws Failure (status 1) when that cannot be told (an I/O error is not a
// missing perch).
bool perch_registered(const PerchPaths& perch);

// How long a starting listener or a clean-up waits for a perch's lock that
// another process holds: `list`, `stop` and `session-resume` take it for an
// instant to see whether a listener runs, and a lock that stays taken this
// long is a listener's.
inline constexpr std::chrono::milliseconds kLockWait{300};

// Takes the perch's lock (creating the lock file), waiting up to `wait` for
// another holder to let go: nothing when it stays held. A NotFound error when
// the perch's folder is gone, or the lock file was moved away (with its
// perch, by a clean-up) before the lock was taken: a lock on a file that is
// no longer the perch's protects nothing.
platform::Result<std::optional<platform::FileLock>> take_perch_lock(const PerchPaths& perch,
                                                                    std::chrono::milliseconds wait);

// Ids of the perch directories in the pelmery (valid ids only), sorted. A
// perch that perch_problem() refuses is skipped with a warning.
std::vector<std::string> perch_ids(const fs::path& pelmery);

// The perch's record; nothing when it is missing, or corrupt (then a warning
// goes to standard error). Throws Failure when it cannot be read: a record
// that could not be read is neither corrupt nor absent.
std::optional<InfoRecord> read_info(const PerchPaths& perch);

// True while a listener holds the perch's lock.
bool listener_online(const PerchPaths& perch);

// A record for `id` started now by this process, with the caller's session.
InfoRecord fresh_record(const std::string& id, std::string_view state);

// Creates the perch's directories (owner-only), writes `record` and the
// `ready` marker. Existing messages are kept.
void register_perch(const PerchPaths& perch, const InfoRecord& record);

// Registers the perch with `record` (register_perch) when it is not
// registered yet. On a perch that is registered already the record is only a
// description of the perch's latest listener or registration, and the perch
// works without it (on a full disk, say): a failure to rewrite it is
// reported on standard error and passed over.
void register_or_describe(const PerchPaths& perch, const InfoRecord& record);

// Creates the data directory, the pelmery and the perch's directories
// (owner-only) and checks the perch as require_sound_perch() does.
void ensure_perch_dirs(const PerchPaths& perch);

enum class StopOutcome {
  NotRunning,    // no listener held the lock
  Stopped,       // the listener ended on request
  Terminated,    // the listener ignored the request and was terminated
  StillRunning,  // the lock is still held
};

// The id of the listener process holding the perch's lock: the holder as the
// system reports it, or the record's pid, whichever has the lock file open
// (where the system does not tell that, the record's pid while the record's
// start token shows that it is still the process that wrote the record).
// Nothing when neither is known: a pid that a record merely names may have
// been reused by an unrelated process.
std::optional<std::int64_t> listener_pid(const PerchPaths& perch);

// Asks the perch's listener to end (stop request and a ring), waits a bounded
// time for its lock to be released, then terminates the listener process
// (listener_pid()) if the lock is still held. A listener that cannot be asked
// (the request cannot be written, say on a full disk, or the ring fails) is
// terminated at once.
StopOutcome stop_listener(const PerchPaths& perch);

// The same for several perches at once, in about the time of one: every
// listener is asked first, then all are waited for together, and those still
// running are terminated together. One outcome per perch, in order; a perch
// whose lock cannot be checked is reported on standard error and counts as
// StillRunning, and the others are stopped all the same.
std::vector<StopOutcome> stop_listeners(const std::vector<PerchPaths>& perches);

// Number of messages not yet handed over (inbox and claimed). Throws Failure
// when a folder cannot be listed.
std::size_t unread_count(const PerchPaths& perch);

enum class RemoveOutcome {
  Removed,  // the perch is gone
  Kept,     // it holds unread messages, or a listener took it up again
  Gone,     // it was not registered (any more)
};

// Removes a perch that holds nothing unread, without losing a message sent
// meanwhile. It takes the perch's lock (a listener holding it keeps the
// perch) and holds it to the end, so that no listener starts on a perch being
// removed. Its `ready` marker is renamed to `removing` (new senders find no
// perch), the unread messages are counted, and an empty perch is renamed out
// of the pelmery in one step; a perch with anything unread is never moved. A
// sender that checked the marker just before may still have put a message in
// the inbox; it went along with the folder, where nothing else can reach it,
// so the folder is counted once more and brought back when it holds
// anything. `unread` receives the count of a kept perch. Throws Failure; the
// perch is then left registered, or, when even `ready` could not be
// restored, marked for the next command that meets it (perch_registered()).
RemoveOutcome remove_perch_unless_unread(const PerchPaths& perch, std::size_t* unread);

// Sorts out perch folders that a clean-up moved out of the pelmery
// (`.removed-ID-*`) and left there (it was killed before it counted them
// again): one holding unread messages is brought back (see
// remove_perch_unless_unread), an empty one is deleted. Only those of `only`,
// when given; a folder whose clean-up still runs (it holds its lock) is left
// alone. Failures are reported, not thrown.
void sweep_removed(const fs::path& pelmery, const std::optional<std::string>& only);

// Why the perch's folder or an entry of its layout is not private (a link,
// another user's, writable by group or others), or nothing. Missing entries
// are fine.
std::optional<std::string> perch_problem(const PerchPaths& perch);

// Throws Failure (status 1) when perch_problem() finds one.
void require_sound_perch(const PerchPaths& perch);

// The entries of `dir`; none when it does not exist. Throws Failure when it
// cannot be listed whole.
std::vector<fs::directory_entry> list_dir(const fs::path& dir);

// Whether `path` exists. Throws Failure when that cannot be told.
bool path_exists(const fs::path& path);

}  // namespace pelm
