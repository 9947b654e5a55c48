#include <algorithm>
#include <vector>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "registry.hpp"
#include "stopping.hpp"
#include "timestamp.hpp"

namespace pelm {

int cmd_list(bool all) {
  auto pelmery = pelmery_dir();
  struct Row {
    std::string id, status, age, extra;
  };
  std::vector<Row> rows;
  for (const auto& id : perch_ids(pelmery)) {
    PerchPaths perch(pelmery, id);
    if (!perch_registered(perch)) {
      continue;
    }
    bool online = listener_online(perch);
    if (!online && !all) {
      continue;
    }
    auto record = read_info(perch);
    Row row{id, online ? "online" : "offline", "-", ""};
    if (record) {
      if (auto started = parse_rfc3339(record->started)) {
        row.age =
            format_age(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *started));
      }
      // The record's pid may be an earlier listener's (one that could not
      // rewrite the record) and reused since: only a verified one is shown.
      if (auto pid = online ? listener_pid(perch, false) : std::nullopt) {
        row.extra += "  pid " + std::to_string(*pid);
      }
      if (record->is_worker()) {
        row.extra += "  worker";
      }
    }
    if (auto unread = unread_count(perch)) {
      row.extra += "  " + std::to_string(unread) + " unread";
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    say(all ? "No perches." : "No online listeners. Pass --all to include offline.");
    return kExitOk;
  }
  std::size_t width = 0;
  for (const auto& r : rows) {
    width = std::max(width, r.id.size());
  }
  std::string out;
  for (const auto& r : rows) {
    out += r.id + std::string(width - r.id.size() + 2, ' ') + r.status +
           std::string(r.status == "online" ? 3 : 2, ' ') + r.age + r.extra + "\n";
  }
  print(out);
  return kExitOk;
}

}  // namespace pelm
