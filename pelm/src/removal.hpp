#pragma once

// Removing a perch that holds nothing unread, without losing a message sent
// meanwhile, and finishing removals that a killed clean-up left half done.

#include <cstddef>
#include <optional>
#include <string>

#include "paths.hpp"

namespace pelm {

enum class RemoveOutcome {
  Removed,  // the perch is gone
  Kept,     // it holds unread messages, or a listener took it up again
  Gone,     // it was not registered (any more)
  Taken,    // its record names another session now (it was set up again)
};

// Removes a perch that holds nothing unread, without losing a message sent
// meanwhile; with `session`, only while the perch is that session's. It takes
// the perch's guard and holds it to the end, so that no listener starts and
// no `setup` registers on a perch being removed; a running listener keeps the
// perch, and so does a record that names another session than `session`
// (the perch was set up again meanwhile). Its `ready` marker is renamed to
// `removing` (new senders find no perch), the unread messages are counted,
// and an empty perch is renamed out of the pelmery in one step; a perch with
// anything unread is never moved. A sender that checked the marker just
// before may still have put a message in the inbox; it went along with the
// folder, where nothing else can reach it, so the folder is counted once more
// and brought back when it holds anything. `unread` receives the count of a
// kept perch. With `discard_unread`, what is unread once the perch is marked
// is deleted first; a message that a late sender puts in after that keeps the
// perch as any does. Throws Failure, also when another pelm command keeps
// the perch's guard past kGuardWait ("ID is being changed by another pelm
// command; it was not removed"); the perch is then left registered, or,
// when even `ready` could not be restored, marked for the next command that
// meets it (settle_left_removal()).
RemoveOutcome remove_perch_unless_unread(const PerchPaths& perch,
                                         const std::optional<std::string>& session,
                                         std::size_t* unread, bool discard_unread = false);

// Sorts out perch folders that a clean-up moved out of the pelmery (into
// `.removed/`, paths.hpp) and left there (it was killed before it counted
// them again): one holding unread messages is brought back (see
// remove_perch_unless_unread), an empty one is deleted. Only those of `only`,
// when given; a folder whose clean-up still runs (it holds its guard) is left
// alone. Messages brought back ring the perch's doorbell, as a send does.
// Earlier versions of pelm moved such folders into the pelmery itself
// (`.removed-ID-*`): a sweep of every id (no `only`) also searches the
// pelmery for those; one for one id reads `.removed/` alone (the pelmery
// may hold 200,000 perches), after a search of the pelmery the first time,
// when `.removed/` is made. Failures are reported, not thrown.
void sweep_removed(const fs::path& pelmery, const std::optional<std::string>& only);

// The settling step of the commands that meet a perch (send, poll, list,
// identity resolution, ...), before they ask perch_registered(): for a perch
// without its `ready` marker that a clean-up marked `removing` and left
// (killed, or unable to restore `ready`), finishes that clean-up's decision
// when no clean-up runs any more: `ready` comes back when the perch holds
// something unread, else the perch is removed. Nothing changes for a perch
// that was never marked or whose clean-up still runs. Throws Failure
// (status 1) when that cannot be told.
void settle_left_removal(const PerchPaths& perch);

// perch_registered() (registry.hpp) of the perch as settle_left_removal()
// leaves it: what every command that meets a perch asks.
bool registered_after_settling(const PerchPaths& perch);

// require_registered() (registry.hpp) of the perch as settle_left_removal()
// leaves it.
void require_registered_after_settling(const PerchPaths& perch);

}  // namespace pelm
