/*
 * Keeps a small JSON file by read-modify-write. An update carries two things side by side: the
 * parsed struct, which the callback edits, and the old text, from which the members the struct
 * does not hold are carried over. Loading takes no lock and relies on the file being replaced
 * atomically. Missing, oversized or corrupt content becomes an empty registry, so the next update
 * starts afresh.
 */
#include "live_registry.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "console_lines.hpp"
#include "failure.hpp"
#include "paths.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

constexpr auto kRegistryLockWait = std::chrono::milliseconds(5000);

using nlohmann::ordered_json;

// The JSON object in `text`, or nothing when it is not one.
std::optional<ordered_json> parse_object(std::string_view text) {
  // The last argument turns exceptions off: malformed text comes back as a discarded value, tested
  // next.
  auto j = ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return std::nullopt;
  }
  return j;
}

// The registry file's text, or empty when it is missing or corrupt.
std::string load_text(const fs::path& path) {
  auto text = read_if_present(path, kMaxLiveRegistryBytes);
  if (!text) {
    return {};
  }
  if (!parse_object(*text)) {
    warn("ignoring corrupt live registry " + path.string());
    return {};
  }
  return std::move(*text);
}

LiveRegistry from_json(const ordered_json& j) {
  LiveRegistry r;
  // Lenient member by member: a missing or mistyped one counts as empty, and ["a",7,"b"] yields a
  // and b.
  if (auto it = j.find("ids"); it != j.end() && it->is_array()) {
    for (const auto& id : *it) {
      if (id.is_string()) {
        r.ids.push_back(id.get<std::string>());
      }
    }
  }
  if (auto it = j.find("last_used"); it != j.end() && it->is_string()) {
    r.last_used = it->get<std::string>();
  }
  return r;
}

}  // namespace

std::optional<LiveRegistry> parse_live_registry(std::string_view text) {
  auto j = parse_object(text);
  if (!j) {
    return std::nullopt;
  }
  return from_json(*j);
}

std::string live_registry_json(std::string_view old_text, const LiveRegistry& registry) {
  // Assigning to a member that exists keeps its position, and a new one goes to the end:
  // {"x":1,"ids":["a"]} updated to b becomes {"x":1,"ids":["b"],"last_used":"b"}.
  ordered_json j = parse_object(old_text).value_or(ordered_json::object());
  j["ids"] = registry.ids;
  j["last_used"] = registry.last_used;
  return j.dump();
}

std::optional<fs::path> live_registry_path() {
  auto home = user_home();
  if (!home) {
    return std::nullopt;
  }
  return *home / ".claude" / "LIVE_AGENT_IDS.json";
}

LiveRegistry load_live_registry() {
  auto path = live_registry_path();
  if (!path) {
    return {};
  }
  return parse_live_registry(load_text(*path)).value_or(LiveRegistry{});
}

void update_live_registry(const std::function<void(LiveRegistry&)>& change) {
  auto path = live_registry_path();
  if (!path) {
    throw Failure(kExitFailure, "pelm: cannot find the home directory for the live registry");
  }
  auto fail = [&](const platform::SysError& e) {
    throw Failure(kExitFailure, "pelm: cannot update " + path->string() + ": " + e.display());
  };
  // The lock file lives in this directory, so the directory must exist before the lock is taken.
  auto made = platform::create_private_dirs(path->parent_path());
  if (!made) {
    fail(made.error());
  }
  // The lock is a file of its own because each update replaces the registry file; a lock on that
  // file would stay with the replaced one.
  fs::path lock_path = *path;
  lock_path += ".lock";
  // Each update holds the lock for one read and one write; one held longer
  // belongs to a process that is stuck (stopped, say), and is not waited
  // for without end.
  auto lock = platform::FileLock::try_acquire_within(lock_path, kRegistryLockWait);
  if (!lock) {
    fail(lock.error());
  }
  // The call itself worked but the wait ran out, unlike the system error above.
  if (!lock.value()) {
    throw Failure(kExitFailure, "pelm: cannot update " + path->string() + ": " +
                                    lock_path.string() + " stayed locked by another process for " +
                                    std::to_string(kRegistryLockWait.count() / 1000) + " s");
  }
  // Left by an update killed between its write and its rename.
  sweep_stale_files(path->parent_path(), [](const std::string& name) {
    return name.rfind("LIVE_AGENT_IDS.json.tmp-", 0) == 0;
  });
  // Read only under the lock, so that the change builds on the latest update. If the callback
  // throws, nothing is written.
  const std::string old_text = load_text(*path);
  LiveRegistry registry = parse_live_registry(old_text).value_or(LiveRegistry{});
  change(registry);
  auto written = platform::write_file_atomic(*path, live_registry_json(old_text, registry),
                                             write_durability());
  if (!written) {
    fail(written.error());
  }
}

void mark_live(const std::string& id) {
  update_live_registry([&](LiveRegistry& r) {
    // An id already listed keeps its place; only last_used changes.
    if (std::find(r.ids.begin(), r.ids.end(), id) == r.ids.end()) {
      r.ids.push_back(id);
    }
    r.last_used = id;
  });
}

void drop_ids(LiveRegistry& registry, const std::vector<std::string>& ids) {
  const auto dropped = [&](const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::erase_if(registry.ids, dropped);
  // Dropping a from ids [a, b] with last_used a leaves [b] and an empty last_used; no other id is
  // promoted.
  if (dropped(registry.last_used)) {
    registry.last_used.clear();
  }
}

void forget_removed(const std::vector<std::string>& ids) {
  // Without a home directory the update would throw, and with no ids it would rewrite the file for
  // nothing.
  if (ids.empty() || !live_registry_path()) {
    return;
  }
  update_live_registry([&](LiveRegistry& r) { drop_ids(r, ids); });
}

}  // namespace pelm
