#pragma once

// The registry of perches: registration, records, liveness and stopping.
//
// A perch is registered when its `ready` marker exists. It is online while a
// listener holds its `listener.lock`; the pid in the record is only a hint
// (pids are reused), so a record naming a dead or unrelated process with no
// lock holder is simply offline.

#include <optional>
#include <string>
#include <vector>

#include "info_record.hpp"
#include "paths.hpp"

namespace pelm {

bool perch_registered(const PerchPaths& perch);

// Ids of the perch directories in the pelmery (valid ids only), sorted.
std::vector<std::string> perch_ids(const fs::path& pelmery);

// The perch's record; nothing when it is missing, or corrupt (then a warning
// goes to standard error).
std::optional<InfoRecord> read_info(const PerchPaths& perch);

// True while a listener holds the perch's lock.
bool listener_online(const PerchPaths& perch);

// A record for `id` started now by this process, with the caller's session.
InfoRecord fresh_record(const std::string& id, std::string_view state);

// Creates the perch's directories (owner-only), writes `record` and the
// `ready` marker. Existing messages are kept.
void register_perch(const PerchPaths& perch, const InfoRecord& record);

// Creates the perch's directories only.
void ensure_perch_dirs(const PerchPaths& perch);

enum class StopOutcome {
  NotRunning,    // no listener held the lock
  Stopped,       // the listener ended on request
  Terminated,    // the listener ignored the request and was terminated
  StillRunning,  // the lock is still held
};

// Asks the perch's listener to end (stop request and a ring), waits a bounded
// time for its lock to be released, then terminates the process named by the
// record if the lock is still held.
StopOutcome stop_listener(const PerchPaths& perch);

// Number of messages not yet handed over (inbox and claimed).
std::size_t unread_count(const PerchPaths& perch);

// Reads a whole file as bytes; nothing when it is missing or unreadable.
std::optional<std::string> read_file(const fs::path& path);

}  // namespace pelm
