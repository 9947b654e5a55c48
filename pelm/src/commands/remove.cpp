// `remove`: ends a perch's listener and removes the perch, as a clean-up
// removes a session's perches (removal.hpp), and only when it holds nothing
// unread unless told to discard that.

#include <string>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "live_registry.hpp"
#include "perch_id.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "stopping.hpp"

namespace pelm {
namespace {

std::string messages(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " unread message" : " unread messages");
}

}  // namespace

int cmd_remove(const Invocation& inv) {
  const std::string& id = inv.id;
  require_valid_id(id);
  const fs::path pelmery = pelmery_dir();
  const PerchPaths perch(pelmery, id);
  require_sound_perch(perch);
  // A folder that a killed clean-up moved out with a late message in it
  // comes back first: its message is unread.
  sweep_removed(pelmery, id);
  // A perch that a clean-up marked and left is not registered, but its
  // removal is taken over below.
  if (!report_stop(perch, stop_listener(perch))) {
    return kExitFailure;
  }
  std::size_t unread = 0;
  // Any session's perch: the id names it.
  switch (remove_perch_unless_unread(perch, std::nullopt, &unread, inv.discard)) {
    case RemoveOutcome::Gone:
      throw no_perch(id);
    case RemoveOutcome::Taken:  // only for a session's perches
      throw Failure(kExitFailure, "pelm: " + id +
                                      " is being changed by another pelm command; it was not "
                                      "removed");
    case RemoveOutcome::Kept:
      if (unread == 0) {
        throw Failure(kExitFailure, "KEPT:" + id + "\npelm: a listener took " + id +
                                        " up again; stop it and try again");
      }
      if (inv.discard) {
        throw Failure(kExitFailure, "KEPT:" + id + "\npelm: " + id + " received " +
                                        messages(unread) + " while it was being removed");
      }
      {
        const std::string them = unread == 1 ? "it" : "them";
        throw Failure(kExitFailure, "KEPT:" + id + "\npelm: " + id + " holds " + messages(unread) +
                                        "; read " + them + " with 'pelm poll " + id +
                                        " --once', or discard " + them +
                                        " with the perch: pelm remove " + id + " --discard");
      }
    case RemoveOutcome::Removed:
      break;
  }
  forget_removed({id});
  say("REMOVED:" + id);
  return kExitOk;
}

}  // namespace pelm
