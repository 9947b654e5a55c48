#include <vector>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "perch_id.hpp"
#include "registry.hpp"
#include "stopping.hpp"

namespace pelm {
namespace {

// Says so when a listener keeps running; false then.
bool report(const PerchPaths& perch, StopOutcome outcome) {
  if (outcome == StopOutcome::StillRunning) {
    say(does_not_stop(perch.id));
    return false;
  }
  return true;
}

}  // namespace

int cmd_stop(const Invocation& inv) {
  if (!inv.all) {
    require_valid_id(inv.id);
  }
  auto pelmery = pelmery_dir();
  if (inv.all) {
    std::vector<PerchPaths> perches;
    for (const auto& each : perch_ids(pelmery)) {
      perches.emplace_back(pelmery, each);
    }
    auto outcomes = stop_listeners(perches);
    bool ok = true;
    for (std::size_t i = 0; i < perches.size(); ++i) {
      ok = report(perches[i], outcomes[i]) && ok;
    }
    if (!ok) {
      return kExitFailure;
    }
    say("STOPPED:all");
    return kExitOk;
  }
  PerchPaths perch(pelmery, inv.id);
  require_sound_perch(perch);
  if (!report(perch, stop_listener(perch))) {
    return kExitFailure;
  }
  say("STOPPED:" + inv.id);
  return kExitOk;
}

}  // namespace pelm
