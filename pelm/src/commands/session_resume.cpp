#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "hook_payload.hpp"
#include "json_listing.hpp"
#include "registry.hpp"
#include "removal.hpp"

namespace pelm {

namespace {

// One row: the id stays in the listing it came from (perch_ids()), which
// outlives the rows; a listing may hold 200,000 perches.
struct Resumable {
  std::string_view id;
  std::string session;
  std::size_t unread = 0;
  bool online = false;
  bool mine = false;
};

// One line per perch, in columns: id, status, unread count and session,
// each column as wide as its widest entry (a line ends at its last text).
std::string lines_of(const std::vector<Resumable>& perches) {
  auto unread_text = [](const Resumable& p) {
    return p.unread > 0 ? std::to_string(p.unread) + " unread" : std::string();
  };
  std::size_t id_width = 0;
  std::size_t unread_width = 0;
  for (const Resumable& p : perches) {
    id_width = std::max(id_width, p.id.size());
    unread_width = std::max(unread_width, unread_text(p).size());
  }
  std::string lines;
  lines.reserve(perches.size() * (id_width + unread_width + 16));
  for (const Resumable& p : perches) {
    std::string line = "  " + std::string(p.id) + std::string(id_width - p.id.size(), ' ');
    line += p.online ? "  online " : "  offline";
    if (unread_width > 0) {
      const std::string unread = unread_text(p);
      line += "  " + unread + std::string(unread_width - unread.size(), ' ');
    }
    if (!p.session.empty()) {
      line += "  session " + shown(p.session);
      if (p.mine) {
        line += "  (this session)";
      }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    lines += line + "\n";
  }
  return lines;
}

std::string json_of(const std::vector<Resumable>& perches) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Resumable& r : perches) {
    nlohmann::ordered_json p;
    p["id"] = std::string(r.id);
    p["online"] = r.online;
    p["unread"] = r.unread;
    p["session"] = json_or_null(r.session);
    p["this_session"] = r.mine;
    list.push_back(std::move(p));
  }
  return json_listing(std::move(list));
}

}  // namespace

// Lists the normal perches (never worker perches) a new agent session can
// re-attach to, marking those of the caller's session.
int cmd_session_resume(const Invocation& inv) {
  HookSession hook = hook_session();
  if (hook.bad_payload) {
    warn(hook.why_none + "; no perch is marked as this session's");
  }
  auto pelmery = pelmery_dir();
  const std::vector<std::string> ids = perch_ids(pelmery);
  std::vector<Resumable> perches;
  perches.reserve(ids.size());
  for (const auto& id : ids) {
    PerchPaths perch(pelmery, id);
    if (!registered_after_settling(perch)) {
      continue;
    }
    auto record = read_info(perch);
    if (record && record->is_worker()) {
      continue;
    }
    Resumable r;
    r.id = id;
    r.online = listener_online(perch);
    r.unread = unread_count(perch);
    r.session = record ? record->session_id : std::string();
    r.mine = !r.session.empty() && r.session == hook.id;
    perches.push_back(std::move(r));
  }
  if (inv.json) {
    print(json_of(perches));
    return kExitOk;
  }
  if (perches.empty()) {
    say("No perches to resume.");
    return kExitOk;
  }
  print("Perches you can resume (listen again with: pelm poll ID):\n");
  print(lines_of(perches));
  return kExitOk;
}

}  // namespace pelm
