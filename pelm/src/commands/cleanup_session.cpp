#include <algorithm>
#include <vector>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "hook_payload.hpp"
#include "identity.hpp"
#include "live_registry.hpp"
#include "removal.hpp"
#include "session_index.hpp"
#include "stopping.hpp"

namespace pelm {

// Ends the caller's session: stops its listeners and removes each of its
// perches that holds nothing unread; perches with unread messages stay, also
// those that receive a message while they are being removed.
int cmd_cleanup_session(const Invocation&) {
  HookSession hook = hook_session();
  const std::string& session = hook.id;
  if (session.empty()) {
    say("pelm: no session to clean up (" + hook.why_none + ")");
    return kExitOk;
  }
  auto pelmery = pelmery_dir();
  // What an earlier clean-up left half-done comes back first (or goes).
  sweep_removed(pelmery, std::nullopt);
  sweep_session_index(pelmery);
  int status = kExitOk;
  std::vector<std::string> removed;
  std::vector<PerchPaths> perches;
  for (const auto& id : perches_of_session(pelmery, session)) {
    perches.emplace_back(pelmery, id);
  }
  // Every listener is asked first and all are waited for together, as by
  // `stop --all`: stuck listeners cost one grace time in all.
  const std::vector<StopOutcome> stopped = stop_listeners(perches);
  for (std::size_t i = 0; i < perches.size(); ++i) {
    const PerchPaths& perch = perches[i];
    const std::string& id = perch.id;
    if (!report_stop(perch, stopped[i])) {
      status = kExitFailure;
      continue;
    }
    std::size_t unread = 0;
    RemoveOutcome outcome;
    try {
      outcome = remove_perch_unless_unread(perch, session, &unread);
    } catch (const Failure& f) {
      say(f.what());
      status = kExitFailure;
      continue;
    }
    if (outcome == RemoveOutcome::Gone) {
      continue;
    }
    if (outcome == RemoveOutcome::Kept) {
      say("KEPT:" + id +
          (unread > 0 ? " (" + std::to_string(unread) + " unread)" : " (listening)"));
      continue;
    }
    if (outcome == RemoveOutcome::Taken) {
      say("KEPT:" + id + " (set up again for another session)");
      continue;
    }
    removed.push_back(id);
    say("REMOVED:" + id);
  }
  forget_removed(removed);
  return status;
}

}  // namespace pelm
