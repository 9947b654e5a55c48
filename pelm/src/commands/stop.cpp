#include <vector>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "perch_id.hpp"
#include "registry.hpp"
#include "stopping.hpp"

namespace pelm {
int cmd_stop(const Invocation& inv) {
  if (!inv.all) {
    require_valid_id(inv.id);
  }
  auto pelmery = pelmery_dir();
  if (inv.all) {
    // Only the perches with a listener (or whose lock cannot be tested) are
    // held while they are stopped: the others need nothing, and a pelmery
    // may hold 200,000 perches.
    std::vector<PerchPaths> perches;
    for (const auto& each : perch_ids(pelmery)) {
      PerchPaths perch(pelmery, each);
      auto held = listener_held(perch);
      if (!held || held.value()) {
        perches.push_back(std::move(perch));
      }
    }
    auto outcomes = stop_listeners(perches);
    bool ok = true;
    for (std::size_t i = 0; i < perches.size(); ++i) {
      ok = report_stop(perches[i], outcomes[i]) && ok;
    }
    if (!ok) {
      return kExitFailure;
    }
    say("STOPPED:all");
    return kExitOk;
  }
  PerchPaths perch(pelmery, inv.id);
  require_sound_perch(perch);
  if (!report_stop(perch, stop_listener(perch))) {
    return kExitFailure;
  }
  say("STOPPED:" + inv.id);
  return kExitOk;
}

}  // namespace pelm
