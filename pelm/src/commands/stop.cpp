#include <vector>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "perch_id.hpp"
#include "registry.hpp"
#include "stopping.hpp"

namespace pelm {
int cmd_stop(const OptId& id, bool all) {
  if (id) {
    require_valid_id(*id);
  }
  auto pelmery = pelmery_dir();
  if (all) {
    std::vector<PerchPaths> perches;
    for (const auto& each : perch_ids(pelmery)) {
      perches.emplace_back(pelmery, each);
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
  PerchPaths perch(pelmery, *id);
  require_sound_perch(perch);
  if (!report_stop(perch, stop_listener(perch))) {
    return kExitFailure;
  }
  say("STOPPED:" + *id);
  return kExitOk;
}

}  // namespace pelm
