#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "identity.hpp"
#include "perch_id.hpp"
#include "post.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "stopping.hpp"

namespace pelm {

// Stops the perch's listener and registers the perch afresh; its messages
// stay. The agent then starts listening again with `pelm poll ID`.
int cmd_reboot(const Invocation& inv) {
  const OptId& id = inv.caller;
  if (id) {
    require_valid_id(*id);
  }
  auto pelmery = pelmery_dir();
  std::string me = resolve_caller(pelmery, id, "Pass the perch id: pelm reboot ID");
  PerchPaths perch(pelmery, me);
  require_registered_after_settling(perch);
  if (!report_stop(perch, stop_listener(perch))) {
    return kExitFailure;
  }
  // Registered afresh under the perch's guard (which a store that cannot be
  // written refuses), so that a clean-up deciding meanwhile sees the record.
  platform::FileLock guard = guard_perch(perch, true);
  if (listener_online(perch)) {
    throw Failure(kExitFailure, "pelm: a new listener of " + me +
                                    " started meanwhile; it was not registered afresh");
  }
  auto previous = read_info(perch);
  InfoRecord record = fresh_record(me, previous ? previous->state : std::string(kStateListener));
  if (record.session_id.empty() && previous) {
    record.session_id = previous->session_id;
  }
  register_or_describe(perch, record);
  say("READY:" + me);
  say("pelm: " + me + " rebooted; listen again with: pelm poll " + me);
  return kExitOk;
}

}  // namespace pelm
