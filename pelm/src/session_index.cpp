#include "session_index.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "console_lines.hpp"
#include "failure.hpp"
#include "perch_id.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "settings.hpp"
#include "text/utf8.hpp"

namespace pelm {
namespace {

using nlohmann::json;

// How long a change of the index waits for the lock that another one holds
// (each holds it for one read and one write).
constexpr auto kIndexLockWait = std::chrono::milliseconds(5000);

// 64-bit FNV-1a.
std::string key_of(std::string_view session) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : session) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char key[17];
  std::snprintf(key, sizeof key, "%016" PRIx64, hash);
  return key;
}

bool indexable(std::string_view session) {
  return !session.empty() && text::is_valid_utf8(session);
}

// An index file's entries, or why the file cannot be used (a missing file
// has no entries and no problem).
struct Loaded {
  json entries = json::object();
  std::optional<std::string> problem;
};

std::optional<std::string> shape_problem(const json& j) {
  if (!j.is_object()) {
    return "not a JSON object";
  }
  for (const auto& [session, perches] : j.items()) {
    if (!perches.is_array() || perches.empty()) {
      return "the entry of " + shown(session) + " is not a list of perches";
    }
    for (const auto& id : perches) {
      if (!id.is_string() || !is_valid_id(id.get_ref<const std::string&>())) {
        return "the entry of " + shown(session) + " names no valid perch id";
      }
    }
  }
  return std::nullopt;
}

Loaded parse_index(std::string_view text) {
  Loaded loaded;
  if (text.size() > kMaxSessionIndexBytes) {
    loaded.problem = "it is over " + std::to_string(kMaxSessionIndexBytes) +
                     " bytes, larger than pelm ever writes it";
    return loaded;
  }
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    loaded.problem = "not valid JSON";
  } else if (auto problem = shape_problem(j)) {
    loaded.problem = std::move(problem);
  } else {
    loaded.entries = std::move(j);
  }
  return loaded;
}

Loaded load(const fs::path& file) {
  auto bytes = platform::read_file(file, kMaxSessionIndexBytes + 1);
  if (!bytes) {
    Loaded loaded;
    if (bytes.error().kind() != platform::ErrorKind::NotFound) {
      loaded.problem = bytes.error().display();
    }
    return loaded;
  }
  return parse_index(bytes.value());
}

// The perches that a usable file lists for `session`.
std::vector<std::string> listing_of(const Loaded& loaded, std::string_view session) {
  std::vector<std::string> ids;
  if (auto entry = loaded.entries.find(std::string(session)); entry != loaded.entries.end()) {
    for (const auto& id : *entry) {
      ids.push_back(id.get<std::string>());
    }
  }
  return ids;
}

// Writes `entries` over `file`, or deletes the file when they are empty.
void store(const fs::path& file, const json& entries) {
  if (entries.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) {
      throw Failure(kExitFailure, "pelm: cannot delete " + file.string() + ": " + ec.message());
    }
    return;
  }
  const std::string text = entries.dump();
  if (text.size() > kMaxSessionIndexBytes) {
    throw Failure(kExitFailure, "pelm: cannot write " + file.string() + ": it would be over " +
                                    std::to_string(kMaxSessionIndexBytes) +
                                    " bytes (too many perches of one session)");
  }
  check(platform::write_file_atomic(file, text, write_durability()),
        "cannot write " + file.string());
}

platform::FileLock lock_index(const fs::path& dir) {
  const fs::path lock_path = dir / ".lock";
  auto lock = platform::FileLock::try_acquire_within(lock_path, kIndexLockWait);
  if (!lock) {
    throw Failure(kExitFailure,
                  "pelm: cannot take " + lock_path.string() + ": " + lock.error().display());
  }
  if (!lock.value()) {
    throw Failure(kExitFailure, "pelm: " + lock_path.string() +
                                    " stayed locked by another process for " +
                                    std::to_string(kIndexLockWait.count()) + " ms");
  }
  return std::move(*lock.value());
}

// The index lock, for a change of a folder that exists: nothing when there
// is none. Throws Failure when the folder is not private or the lock stays
// held.
std::optional<platform::FileLock> lock_existing_index(const fs::path& dir) {
  auto checked = platform::check_private_dir(dir);
  if (!checked) {
    if (checked.error().kind() == platform::ErrorKind::NotFound) {
      return std::nullopt;
    }
    refuse_store(checked.error());
  }
  return lock_index(dir);
}

// Adds the ids that `entry` lacks; true when it changed.
bool add_missing(json& entry, const std::vector<std::string>& ids) {
  bool changed = false;
  for (const auto& id : ids) {
    if (is_valid_id(id) && std::find(entry.begin(), entry.end(), id) == entry.end()) {
      entry.push_back(id);
      changed = true;
    }
  }
  return changed;
}

// True when the entry of `session` lists every id of `ids`.
bool lists_all(const json& entries, const std::string& session,
               const std::vector<std::string>& ids) {
  auto entry = entries.find(session);
  return entry != entries.end() && std::all_of(ids.begin(), ids.end(), [&](const auto& id) {
           return std::find(entry->begin(), entry->end(), id) != entry->end();
         });
}

}  // namespace

std::optional<std::vector<std::string>> session_index_listing(std::string_view text,
                                                              std::string_view session) {
  Loaded loaded = parse_index(text);
  if (loaded.problem) {
    return std::nullopt;
  }
  return listing_of(loaded, session);
}

fs::path session_index_dir(const fs::path& pelmery) {
  return pelmery.parent_path() / "sessions";
}

fs::path session_index_file(const fs::path& pelmery, std::string_view session) {
  return session_index_dir(pelmery) / (key_of(session) + ".json");
}

std::vector<std::string> listed_perches(const fs::path& pelmery, std::string_view session) {
  if (!indexable(session)) {
    return {};
  }
  auto dir = platform::check_private_dir(session_index_dir(pelmery));
  if (!dir) {
    if (dir.error().kind() != platform::ErrorKind::NotFound) {
      warn("ignoring the session index: " + dir.error().display());
    }
    return {};
  }
  const fs::path file = session_index_file(pelmery, session);
  Loaded loaded = load(file);
  if (loaded.problem) {
    warn("ignoring the session index " + file.string() + ": " + *loaded.problem);
    return {};
  }
  return listing_of(loaded, session);
}

void list_perches(const fs::path& pelmery, std::string_view session,
                  const std::vector<std::string>& ids,
                  const std::function<std::vector<std::string>()>& every_perch) {
  if (!indexable(session) || ids.empty()) {
    return;
  }
  const fs::path dir = session_index_dir(pelmery);
  const fs::path file = session_index_file(pelmery, session);
  make_store_dir(dir);
  Loaded before = load(file);
  if (!before.problem && lists_all(before.entries, std::string(session), ids)) {
    // Nothing to change, and nothing can take the listing away meanwhile:
    // only a removal of the perch (while no folder of its id exists) or a
    // change of its record (under its guard) unlists it. So no lock, and a
    // process stopped while it holds the lock delays no registration that
    // changes nothing.
    return;
  }
  // Reading every record settles perches on the way, and a removal that
  // finishes changes the index: done before the lock is taken.
  std::vector<std::string> rebuilt;
  if (before.problem) {
    rebuilt = every_perch();
  }
  platform::FileLock lock = lock_index(dir);
  Loaded loaded = load(file);
  const std::string key(session);
  if (loaded.problem) {
    warn("replacing the session index " + file.string() + ": " + *loaded.problem);
    loaded.entries = json::object();
    add_missing(loaded.entries[key], rebuilt);
  }
  json& entry = loaded.entries[key];
  if (entry.is_null()) {
    entry = json::array();
  }
  if (add_missing(entry, ids) || loaded.problem) {
    store(file, loaded.entries);
  }
}

void unlist_perch(const fs::path& pelmery, std::string_view session, const std::string& id,
                  Unlist when) {
  if (!indexable(session)) {
    return;
  }
  const fs::path dir = session_index_dir(pelmery);
  const fs::path file = session_index_file(pelmery, session);
  try {
    auto lock = lock_existing_index(dir);
    if (!lock) {
      return;
    }
    if (when == Unlist::IfGone) {
      // A `setup` of the same id makes its folder before it lists itself
      // (under this lock): while the folder exists, its listing may be that
      // perch's, and stays.
      if (path_exists(pelmery / id)) {
        return;
      }
    }
    Loaded loaded = load(file);
    auto entry = loaded.entries.find(std::string(session));
    if (loaded.problem || entry == loaded.entries.end()) {
      return;  // a damaged file is replaced by the next listing
    }
    auto listed = std::find(entry->begin(), entry->end(), id);
    if (listed == entry->end()) {
      return;
    }
    entry->erase(listed);
    if (entry->empty()) {
      loaded.entries.erase(entry);
    }
    store(file, loaded.entries);
  } catch (const Failure& f) {
    say(std::string(f.what()) + " (the session index still lists " + id + " for its old session)");
  }
}

void sweep_session_index(const fs::path& pelmery) {
  const fs::path dir = session_index_dir(pelmery);
  try {
    const auto lock = lock_existing_index(dir);
    if (!lock) {
      return;
    }
    // Every change of the folder holds the lock, so a file written for an
    // atomic replace that is still here was left by a killed change.
    for_each_entry(dir, [](const fs::directory_entry& entry) {
      if (is_replace_temp_name(entry.path().filename().string())) {
        std::error_code ec;
        fs::remove(entry.path(), ec);
      }
    });
  } catch (const Failure& f) {
    say(f.what());
  }
}

}  // namespace pelm
