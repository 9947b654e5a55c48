#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "perch_id.hpp"
#include "registry.hpp"
#include "removal.hpp"

namespace pelm {

int cmd_setup(const Invocation& inv) {
  const std::string& id = inv.id;
  require_valid_id(id);
  auto pelmery = pelmery_dir();
  PerchPaths perch(pelmery, id);
  require_sound_perch(perch);
  sweep_removed(pelmery, id);
  // Under the perch's guard: a clean-up deciding meanwhile sees the record
  // this writes, and one that removed the perch first is followed.
  platform::FileLock guard = guard_perch(perch, false);
  if (listener_online(perch)) {
    // A running listener owns the record (guard_perch made the layout whole).
    auto record = read_info(perch);
    if (inv.worker && !(record && record->is_worker())) {
      throw Failure(kExitFailure, "pelm: " + id +
                                      " has a running listener as a normal perch, so it stays "
                                      "one; stop it first to set it up as a worker");
    }
    say("pelm: " + id + " already has a running listener");
  } else {
    register_perch(perch, fresh_record(id, inv.worker ? kStateWorking : kStateListener));
  }
  say("READY:" + id);
  return kExitOk;
}

}  // namespace pelm
