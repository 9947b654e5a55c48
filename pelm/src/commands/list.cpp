#include <algorithm>
#include <vector>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "json_listing.hpp"
#include "platform/std_streams.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "stopping.hpp"
#include "timestamp.hpp"

namespace pelm {
namespace {

struct Row {
  std::string id;
  bool online = false;
  bool worker = false;
  std::string session;
  std::optional<std::chrono::seconds> age;
  std::optional<std::int64_t> pid;
  std::size_t unread = 0;
};

std::vector<Row> rows_of(const fs::path& pelmery, bool all) {
  std::vector<Row> rows;
  for (const auto& id : perch_ids(pelmery)) {
    PerchPaths perch(pelmery, id);
    settle_left_removal(perch);
    if (!perch_registered(perch)) {
      continue;
    }
    Row row;
    row.id = id;
    row.online = listener_online(perch);
    if (!row.online && !all) {
      continue;
    }
    if (auto record = read_info(perch)) {
      if (auto started = parse_rfc3339(record->started)) {
        row.age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *started);
      }
      // The record's pid may be an earlier listener's (one that could not
      // rewrite the record) and reused since: only a verified one is shown.
      row.pid = row.online ? listener_pid(perch) : std::nullopt;
      row.worker = record->is_worker();
      row.session = record->session_id;
    }
    row.unread = unread_count(perch);
    rows.push_back(std::move(row));
  }
  return rows;
}

// {"perches":[{"id","online","mode","session","age_seconds","pid","unread"}]},
// null where a value is not known.
std::string json_of(const std::vector<Row>& rows) {
  nlohmann::ordered_json perches = nlohmann::ordered_json::array();
  for (const Row& r : rows) {
    nlohmann::ordered_json p;
    p["id"] = r.id;
    p["online"] = r.online;
    p["mode"] = r.worker ? "worker" : "normal";
    p["session"] = json_or_null(r.session);
    p["age_seconds"] = r.age ? nlohmann::ordered_json(r.age->count()) : nlohmann::ordered_json();
    p["pid"] = r.pid ? nlohmann::ordered_json(*r.pid) : nlohmann::ordered_json();
    p["unread"] = r.unread;
    perches.push_back(std::move(p));
  }
  return json_listing(std::move(perches));
}

// One line per perch: id, status, age and what else is known; on a
// terminal, a header line names the columns.
std::string lines_of(const std::vector<Row>& rows, bool header) {
  std::size_t width = header ? 2 : 0;
  for (const auto& r : rows) {
    width = std::max(width, r.id.size());
  }
  std::string out;
  if (header) {
    out += "ID" + std::string(width, ' ') + "STATUS   AGE  DETAILS\n";
  }
  for (const auto& r : rows) {
    std::string extra;
    if (r.pid) {
      extra += "  pid " + std::to_string(*r.pid);
    }
    if (r.worker) {
      extra += "  worker";
    }
    if (r.unread > 0) {
      extra += "  " + std::to_string(r.unread) + " unread";
    }
    out += r.id + std::string(width - r.id.size() + 2, ' ') +
           (r.online ? "online   " : "offline  ") + (r.age ? format_age(*r.age) : "-") + extra +
           "\n";
  }
  return out;
}

}  // namespace

int cmd_list(const Invocation& inv) {
  const std::vector<Row> rows = rows_of(pelmery_dir(), inv.all);
  if (inv.json) {
    print(json_of(rows));
    return kExitOk;
  }
  if (rows.empty()) {
    say(inv.all ? "No perches." : "No online listeners. Pass --all to include offline.");
    return kExitOk;
  }
  print(lines_of(rows, platform::stdout_is_terminal()));
  return kExitOk;
}

}  // namespace pelm
