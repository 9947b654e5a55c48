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
  if (listener_online(perch)) {
    // A running listener owns the record; only make sure the layout is whole.
    ensure_perch_dirs(perch);
    say("pelm: " + id + " already has a running listener");
  } else {
    register_perch(perch, fresh_record(id, inv.worker ? kStateWorking : kStateListener));
  }
  say("READY:" + id);
  return kExitOk;
}

}  // namespace pelm
