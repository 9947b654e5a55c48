#include <algorithm>
#include <functional>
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

// What is known of one listed perch.
struct Row {
  std::string id;
  bool online = false;
  bool worker = false;
  std::string session;
  std::optional<std::chrono::seconds> age;
  std::optional<std::int64_t> pid;
  std::size_t unread = 0;
};

// Calls `each` with every perch to list, in order of id; one at a time, so
// that a pelmery of 200,000 perches is never held whole.
void for_each_row(const fs::path& pelmery, bool all, const std::function<void(const Row&)>& each) {
  for (const auto& id : perch_ids(pelmery)) {
    PerchPaths perch(pelmery, id);
    if (!registered_after_settling(perch)) {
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
        row.age = age_of(*started);
      }
      // The record's pid may be an earlier listener's (one that could not
      // rewrite the record) and reused since: only a verified one is shown.
      row.pid = row.online ? listener_pid(perch, false) : std::nullopt;
      row.worker = record->is_worker();
      row.session = record->session_id;
    }
    row.unread = unread_count(perch);
    each(row);
  }
}

// Printed in pieces, so that a whole listing is never held twice.
constexpr std::size_t kPiece = 64 * 1024;

void print_piece(std::string& out, bool last) {
  if (last || out.size() >= kPiece) {
    print(out);
    out.clear();
  }
}

// {"perches":[{"id","online","mode","session","age_seconds","pid","unread"}]},
// null where a value is not known; written as the perches are read.
void print_json(const fs::path& pelmery, bool all) {
  std::string out = "{\"perches\":[";
  bool first = true;
  for_each_row(pelmery, all, [&](const Row& r) {
    nlohmann::ordered_json p;
    p["id"] = r.id;
    p["online"] = r.online;
    p["mode"] = r.worker ? "worker" : "normal";
    p["session"] = json_or_null(r.session);
    p["age_seconds"] = r.age ? nlohmann::ordered_json(r.age->count()) : nlohmann::ordered_json();
    p["pid"] = r.pid ? nlohmann::ordered_json(*r.pid) : nlohmann::ordered_json();
    p["unread"] = r.unread;
    out += (first ? "" : ",") + json_text(p);
    first = false;
    print_piece(out, false);
  });
  out += "]}\n";
  print_piece(out, true);
}

}  // namespace

int cmd_list(const Invocation& inv) {
  const fs::path pelmery = pelmery_dir();
  if (inv.json) {
    print_json(pelmery, inv.all);
    return kExitOk;
  }
  // One string a row, the id and the rest that follows its padding: a
  // listing of 200,000 perches holds little more than their lines.
  struct Line {
    std::string text;
    std::size_t id_size;
  };
  std::vector<Line> lines;
  for_each_row(pelmery, inv.all, [&](const Row& r) {
    // "online" is one letter shorter than "offline": the ages line up.
    std::string text = r.id + (r.online ? "online   " : "offline  ") +
                       (r.age ? format_age(*r.age) : std::string("-"));
    if (r.pid) {
      text += "  pid " + std::to_string(*r.pid);
    }
    if (r.worker) {
      text += "  worker";
    }
    if (r.unread > 0) {
      text += "  " + std::to_string(r.unread) + " unread";
    }
    lines.push_back({std::move(text), r.id.size()});
  });
  if (lines.empty()) {
    say(inv.all ? "No perches." : "No online listeners. Pass --all to include offline.");
    return kExitOk;
  }
  // On a terminal, a header line names the columns; piped, the lines alone.
  const bool header = platform::stdout_is_terminal();
  std::size_t width = header ? 2 : 0;
  for (const auto& l : lines) {
    width = std::max(width, l.id_size);
  }
  std::string out;
  if (header) {
    out += "ID" + std::string(width, ' ') + "STATUS   AGE  DETAILS\n";
  }
  for (const auto& l : lines) {
    out.append(l.text, 0, l.id_size);
    out.append(width - l.id_size + 2, ' ');
    out.append(l.text, l.id_size);
    out += '\n';
    print_piece(out, false);
  }
  print_piece(out, true);
  return kExitOk;
}

}  // namespace pelm
