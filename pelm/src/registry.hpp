#pragma once

// The registry of perches: registration, records, liveness and the perch's
// layout.
//
// A perch is registered when its `ready` marker exists. It is online while a
// listener holds the listener byte of its `listener.lock`; the pid in the
// record is only a hint (pids are reused), so a record naming a dead or
// unrelated process with no lock holder is simply offline.
//
// `listener.lock` carries two locks, one byte each:
// - the listener byte, held by the running listener for its whole life and
//   by nothing else, so that whoever holds it is a listener. `list`, `stop`
//   and `session-resume` test it without taking it (where the system allows:
//   platform::FileLock::held_test_takes_lock()).
// - the guard byte, held while the perch changes hands, each time briefly: a
//   listener starting, `setup` and `reboot` registering, a clean-up deciding
//   whether to remove the perch, `reply` storing a rebuilt index. Whoever
//   holds it sees the perch as no other change leaves it half done.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "info_record.hpp"
#include "paths.hpp"
#include "platform/file_lock.hpp"

namespace pelm {

// True when the perch's `ready` marker exists; a question only, which
// changes nothing. A perch that a clean-up marked `removing` and left is not
// registered until its decision is finished: the commands that may finish
// it call settle_left_removal() (removal.hpp) first. Throws Failure
// (status 1) when that cannot be told (an I/O error is not a missing perch).
bool perch_registered(const PerchPaths& perch);

inline constexpr std::uint32_t kListenerByte = 0;
inline constexpr std::uint32_t kGuardByte = 1;

// How long a command waits for a perch's guard that another process holds
// (each holder keeps it for one short change) before it gives up.
inline constexpr std::chrono::milliseconds kGuardWait{5000};

// Takes the lock on `byte` of the perch's lock file (creating the file),
// waiting up to `wait` for another holder to let go: nothing when it stays
// held. A NotFound error when the perch's folder is gone, or the lock file
// was moved away (with its perch, by a clean-up) before the lock was taken: a
// lock on a file that is no longer the perch's protects nothing.
platform::Result<std::optional<platform::FileLock>> take_perch_lock(const PerchPaths& perch,
                                                                    std::uint32_t byte,
                                                                    std::chrono::milliseconds wait);

// Takes the perch's guard for a change of the perch, creating its folders
// first (as ensure_perch_dirs()), waiting up to kGuardWait, and starting over
// on the perch as it is then when a clean-up moved it away meanwhile. With
// `registered`, only on a registered perch (require_registered(); settle
// first where a removal left half done should be finished). Throws
// Failure (status 1), naming the lock, when it stays held.
platform::FileLock guard_perch(const PerchPaths& perch, bool registered);

// Takes the listener byte for a listener that holds the guard: nothing when
// another listener runs. Where testing the byte takes it for an instant, an
// instant's holder is waited out.
std::optional<platform::FileLock> take_listener_lock(const PerchPaths& perch);

// Ids of the perch directories in the pelmery (valid ids only), sorted. A
// perch that layout_problem() (perch_layout.hpp) refuses is skipped with a
// warning.
std::vector<std::string> perch_ids(const fs::path& pelmery);

// The perch's record; nothing when it is missing, or corrupt (then a warning
// goes to standard error). Throws Failure when it cannot be read: a record
// that could not be read is neither corrupt nor absent.
std::optional<InfoRecord> read_info(const PerchPaths& perch);

// True while a listener holds the perch's listener byte; a lock that cannot
// be tested is reported on standard error and taken for none.
bool listener_online(const PerchPaths& perch);

// True while a listener holds the perch's listener byte; the error when that
// cannot be told.
platform::Result<bool> listener_held(const PerchPaths& perch);

// The session the perch's record carries, or nothing when it has no record
// or one that cannot be read (nothing is reported).
std::optional<std::string> recorded_session(const PerchPaths& perch);

// A record for `id` started now by this process, with the caller's session.
InfoRecord fresh_record(const std::string& id, std::string_view state);

// Creates the perch's directories (owner-only), writes `record` and the
// `ready` marker. Existing messages are kept. The record's session lists the
// perch first (session_index.hpp); when it cannot, the record is not written.
// Called with the perch's guard held, as is register_or_describe().
void register_perch(const PerchPaths& perch, const InfoRecord& record);

// Registers the perch with `record` (register_perch) when it is not
// registered yet. On a perch that is registered already the record is only a
// description of the perch's latest listener or registration, and the perch
// works without it (on a full disk, say): a failure to rewrite it, or to
// list the perch for the record's session, is reported on standard error and
// passed over (the old record stays).
void register_or_describe(const PerchPaths& perch, const InfoRecord& record);

// Creates the data directory, the pelmery and the perch's directories
// (owner-only) and checks the perch as require_sound_perch() does.
void ensure_perch_dirs(const PerchPaths& perch);

// Number of messages not yet handed over (inbox and claimed). Throws Failure
// when a folder cannot be listed.
std::size_t unread_count(const PerchPaths& perch);

// Throws Failure (status 1) when perch_problem() (perch_layout.hpp) finds
// one.
void require_sound_perch(const PerchPaths& perch);

// Throws Failure "NO_PERCH:<id>" (status 1, failure.hpp: no_perch()) when
// `perch` is not registered (perch_registered(): settle first where a left
// removal should be finished), and as require_sound_perch() does when it is
// not private.
void require_registered(const PerchPaths& perch);

}  // namespace pelm
