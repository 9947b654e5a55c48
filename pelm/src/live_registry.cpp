#include "live_registry.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "pelmery.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "report.hpp"

namespace pelm {
namespace {

using nlohmann::ordered_json;

// The registry's JSON object, or an empty object when missing or corrupt.
ordered_json load_object(const fs::path& path) {
  auto text = read_file(path);
  if (!text) {
    return ordered_json::object();
  }
  auto j = ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    warn("ignoring corrupt live registry " + path.string());
    return ordered_json::object();
  }
  return j;
}

LiveRegistry from_json(const ordered_json& j) {
  LiveRegistry r;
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
  return from_json(load_object(*path));
}

void update_live_registry(const std::function<void(LiveRegistry&)>& change) {
  auto path = live_registry_path();
  if (!path) {
    throw Failure(kExitFailure, "pelm: cannot find the home directory for the live registry");
  }
  auto fail = [&](const platform::SysError& e) {
    throw Failure(kExitFailure, "pelm: cannot update " + path->string() + ": " + e.display());
  };
  auto made = platform::create_private_dirs(path->parent_path());
  if (!made) {
    fail(made.error());
  }
  fs::path lock_path = *path;
  lock_path += ".lock";
  auto lock = platform::FileLock::acquire(lock_path);
  if (!lock) {
    fail(lock.error());
  }
  ordered_json j = load_object(*path);
  LiveRegistry registry = from_json(j);
  change(registry);
  j["ids"] = registry.ids;
  j["last_used"] = registry.last_used;
  auto written = platform::write_file_atomic(*path, j.dump(), write_durability());
  if (!written) {
    fail(written.error());
  }
}

void mark_live(const std::string& id) {
  update_live_registry([&](LiveRegistry& r) {
    if (std::find(r.ids.begin(), r.ids.end(), id) == r.ids.end()) {
      r.ids.push_back(id);
    }
    r.last_used = id;
  });
}

}  // namespace pelm
