#include <vector>

#include "commands.hpp"
#include "failure.hpp"
#include "pelmery.hpp"
#include "perch_id.hpp"
#include "report.hpp"

namespace pelm {
namespace {

// Stops one perch's listener; false (with an error line) when it keeps running.
bool stop_one(const PerchPaths& perch) {
  if (stop_listener(perch) == StopOutcome::StillRunning) {
    say("pelm: the listener of " + perch.id + " does not stop");
    return false;
  }
  return true;
}

}  // namespace

int cmd_stop(const OptId& id, bool all) {
  if (id) {
    require_valid_id(*id);
  }
  auto pelmery = pelmery_dir();
  if (all) {
    bool ok = true;
    for (const auto& each : perch_ids(pelmery)) {
      ok = stop_one(PerchPaths(pelmery, each)) && ok;
    }
    if (!ok) {
      return kExitFailure;
    }
    say("STOPPED:all");
    return kExitOk;
  }
  PerchPaths perch(pelmery, *id);
  require_sound_perch(perch);
  if (!stop_one(perch)) {
    return kExitFailure;
  }
  say("STOPPED:" + *id);
  return kExitOk;
}

}  // namespace pelm
