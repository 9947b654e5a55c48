#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "hook_payload.hpp"
#include "json_listing.hpp"
#include "registry.hpp"
#include "removal.hpp"

namespace pelm {

// Lists the normal perches (never worker perches) a new agent session can
// re-attach to, marking those of the caller's session.
int cmd_session_resume(const Invocation& inv) {
  HookSession hook = hook_session();
  if (hook.bad_payload) {
    warn(hook.why_none + "; no perch is marked as this session's");
  }
  auto pelmery = pelmery_dir();
  std::string lines;
  nlohmann::ordered_json perches = nlohmann::ordered_json::array();
  for (const auto& id : perch_ids(pelmery)) {
    PerchPaths perch(pelmery, id);
    settle_left_removal(perch);
    if (!perch_registered(perch)) {
      continue;
    }
    auto record = read_info(perch);
    if (record && record->is_worker()) {
      continue;
    }
    const bool online = listener_online(perch);
    const std::size_t unread = unread_count(perch);
    const std::string session = record ? record->session_id : std::string();
    const bool mine = !session.empty() && session == hook.id;
    if (inv.json) {
      nlohmann::ordered_json p;
      p["id"] = id;
      p["online"] = online;
      p["unread"] = unread;
      p["session"] = json_or_null(session);
      p["this_session"] = mine;
      perches.push_back(std::move(p));
      continue;
    }
    std::string line = "  " + id + (online ? "  online" : "  offline");
    if (unread > 0) {
      line += "  " + std::to_string(unread) + " unread";
    }
    if (!session.empty()) {
      line += "  session " + shown(session);
      if (mine) {
        line += "  (this session)";
      }
    }
    lines += line + "\n";
  }
  if (inv.json) {
    print(json_listing(std::move(perches)));
    return kExitOk;
  }
  if (lines.empty()) {
    say("No perches to resume.");
    return kExitOk;
  }
  print("Perches you can resume (listen again with: pelm poll ID):\n" + lines);
  return kExitOk;
}

}  // namespace pelm
