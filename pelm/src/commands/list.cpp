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
  // One string a row, the id and the rest that follows its padding: a
  // listing of 200,000 perches holds little more than their lines.
  struct Row {
    std::string text;
    std::size_t id_size;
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
    std::string age = "-";
    std::string extra;
    if (record) {
      if (auto started = parse_rfc3339(record->started)) {
        age = format_age(age_of(*started));
      }
      // The record's pid may be an earlier listener's (one that could not
      // rewrite the record) and reused since: only a verified one is shown.
      if (auto pid = online ? listener_pid(perch, false) : std::nullopt) {
        extra += "  pid " + std::to_string(*pid);
      }
      if (record->is_worker()) {
        extra += "  worker";
      }
    }
    if (auto unread = unread_count(perch)) {
      extra += "  " + std::to_string(unread) + " unread";
    }
    // "online" is one letter shorter than "offline": the ages line up.
    std::string row = id + (online ? "online   " : "offline  ");
    row += age;
    row += extra;
    rows.push_back({std::move(row), id.size()});
  }
  if (rows.empty()) {
    say(all ? "No perches." : "No online listeners. Pass --all to include offline.");
    return kExitOk;
  }
  std::size_t width = 0;
  for (const auto& r : rows) {
    width = std::max(width, r.id_size);
  }
  // Printed in pieces, so that the whole listing is never held twice.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string out;
  for (const auto& r : rows) {
    out.append(r.text, 0, r.id_size);
    out.append(width - r.id_size + 2, ' ');
    out.append(r.text, r.id_size);
    out += '\n';
    if (out.size() >= kPiece) {
      print(out);
      out.clear();
    }
  }
  print(out);
  return kExitOk;
}

}  // namespace pelm
