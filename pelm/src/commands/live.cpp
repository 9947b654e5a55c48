// Commands of live agent sessions. Each one acts for the caller's perch (the
// SELF_ID argument, else the session's perch or the live registry's last
// used) and records it in the live registry as a live, last-used perch;
// signoff takes it off again.

#include <algorithm>
#include <set>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "identity.hpp"
#include "live_registry.hpp"
#include "message.hpp"
#include "perch_id.hpp"
#include "perch_layout.hpp"
#include "platform/files.hpp"
#include "post.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "settings.hpp"
#include "stopping.hpp"
#include "words.hpp"

namespace pelm {
namespace {

// The caller's registered perch. Throws Failure. A SELF_ID is checked before
// anything of the store is touched.
PerchPaths live_self(const OptId& self, std::string_view command) {
  if (self) {
    require_valid_id(*self);
  }
  const fs::path pelmery = pelmery_dir();
  std::string hint = "Pass your perch id: pelm live " + std::string(command) + " SELF_ID";
  PerchPaths perch(pelmery, resolve_caller(pelmery, self, hint));
  require_registered_after_settling(perch);
  return perch;
}

}  // namespace

int cmd_live_commune(const Invocation& inv) {
  PerchPaths me = live_self(inv.caller, "commune");
  std::string body = read_body();
  mark_live(me.id);
  // Every peer is tried, whatever happened at the one before: each gets its
  // SENT line or its error, and the command fails if any store failed.
  std::size_t sent = 0;
  std::size_t failed = 0;
  // Each peer once, however often a registry written by another tool names it.
  std::set<std::string> tried;
  for (const auto& id : load_live_registry().ids) {
    if (id == me.id || !is_valid_id(id) || !tried.insert(id).second) {
      continue;
    }
    PerchPaths peer(me.dir.parent_path(), id);
    if (auto problem = perch_problem(peer)) {
      warn("skipping perch " + id + ": " + *problem);
      continue;
    }
    if (!registered_after_settling(peer)) {
      continue;
    }
    try {
      post(peer, me.id, body, false);
    } catch (const Failure& f) {
      say(f.what());
      ++failed;
      continue;
    }
    say("SENT:" + id);
    ++sent;
  }
  if (failed != 0) {
    throw Failure(kExitFailure, "pelm: commune reached " + std::to_string(sent) + " of " +
                                    std::to_string(sent + failed) + " live perches");
  }
  if (sent == 0) {
    say("pelm: no other live perch to commune with");
  }
  return kExitOk;
}

int cmd_live_psyche_upload(const Invocation& inv) {
  PerchPaths me = live_self(inv.caller, "psyche-upload");
  std::string notes = read_body();
  auto written = platform::write_file_atomic(me.notes, notes, write_durability());
  if (!written) {
    throw Failure(kExitFailure, "pelm: cannot save the notes: " + written.error().display());
  }
  mark_live(me.id);
  say("SAVED:" + me.id);
  return kExitOk;
}

int cmd_live_psyche_download(const Invocation& inv) {
  PerchPaths me = live_self(inv.caller, "psyche-download");
  auto notes = read_if_present(me.notes, kMaxBodyBytes);
  if (notes) {
    print(*notes);
  } else {
    say("pelm: no notes saved for " + me.id);
  }
  // Reading notes needs no write access (a read-only file system is fine):
  // recording the perch as live is only worth a warning when it fails.
  try {
    mark_live(me.id);
  } catch (const Failure& f) {
    std::string what = f.what();
    warn("not recorded as live: " + what.substr(what.rfind("pelm: ", 0) == 0 ? 6 : 0));
  }
  return kExitOk;
}

int cmd_live_signoff(const Invocation& inv) {
  // The parse has checked the word.
  const bool stop = parse_bool_word(inv.bool_word).value_or(false);
  PerchPaths me = live_self(inv.caller, "signoff BOOL");
  update_live_registry([&](LiveRegistry& r) { drop_ids(r, {me.id}); });
  if (stop) {
    if (!report_stop(me, stop_listener(me))) {
      return kExitFailure;
    }
    say("STOPPED:" + me.id);
  }
  say("SIGNED_OFF:" + me.id);
  return kExitOk;
}

}  // namespace pelm
