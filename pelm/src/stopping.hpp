#pragma once

// Stopping a perch's listener: asked first (a stop request and a ring), then
// terminated when it does not end in time.

#include <cstdint>
#include <optional>
#include <vector>

#include "paths.hpp"

namespace pelm {

enum class StopOutcome {
  NotRunning,    // no listener held the lock
  Stopped,       // the listener ended on request
  Terminated,    // the listener ignored the request and was terminated
  StillRunning,  // the lock is still held
  Undetected,    // the lock could not be tested (reported on standard error):
                 // whether a listener runs is not known, and nothing was done
};

// Says on standard error why the listener of `perch` was not stopped, when
// it was not: one that still runs does not stop; one that could not be
// detected was reported already. False then.
bool report_stop(const PerchPaths& perch, StopOutcome outcome);

// The id of the listener process holding the perch's lock: the record's pid
// when the system shows that process holding the listener byte; else, with
// `search`, the holder the system names after a look at every process
// (slower: for stop, not for listings). Where the system tells neither, the
// record's pid while the record's start token shows that it is still the
// process that wrote the record. Nothing when none is known: a pid that a
// record merely names may have been reused by an unrelated process.
std::optional<std::int64_t> listener_pid(const PerchPaths& perch, bool search);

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
// Undetected, and the others are stopped all the same.
std::vector<StopOutcome> stop_listeners(const std::vector<PerchPaths>& perches);

}  // namespace pelm
