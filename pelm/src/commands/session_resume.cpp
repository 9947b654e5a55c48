/*
 * Gathers every line before printing, so the heading reaches standard output only when at least
 * one perch qualifies; otherwise a notice goes to standard error and the command still succeeds.
 */
#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "hook_payload.hpp"
#include "registry.hpp"

namespace pelm {

// Lists the normal perches (never worker perches) a new agent session can
// re-attach to, marking those of the caller's session.
int cmd_session_resume() {
  HookSession hook = hook_session();
  const std::string& session = hook.id;
  if (hook.bad_payload) {
    warn(hook.why_none + "; no perch is marked as this session's");
  }
  auto pelmery = pelmery_dir();
  std::string lines;
  for (const auto& id : perch_ids(pelmery)) {
    PerchPaths perch(pelmery, id);
    if (!perch_registered(perch)) {
      continue;
    }
    auto record = read_info(perch);
    // A registered perch without a record passes this test and is listed, just without a session.
    if (record && record->is_worker()) {
      continue;
    }
    std::string line = "  " + id + (listener_online(perch) ? "  online" : "  offline");
    // A count of zero adds nothing to the line.
    if (auto unread = unread_count(perch)) {
      line += "  " + std::to_string(unread) + " unread";
    }
    // The test for an empty session comes first, so a perch without one never matches a caller
    // whose own session is empty.
    if (record && !record->session_id.empty()) {
      line += "  session " + shown(record->session_id);
      if (record->session_id == session) {
        line += "  (this session)";
      }
    }
    lines += line + "\n";
  }
  if (lines.empty()) {
    say("No perches to resume.");
    return kExitOk;
  }
  print("Perches you can resume (listen again with: pelm poll ID):\n" + lines);
  return kExitOk;
}

}  // namespace pelm
