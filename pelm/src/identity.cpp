#include "identity.hpp"

#include <algorithm>
#include <vector>

#include "console_lines.hpp"
#include "failure.hpp"
#include "live_registry.hpp"
#include "perch_id.hpp"
#include "perch_layout.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "session_index.hpp"
#include "settings.hpp"

namespace pelm {

namespace {

// The registered perches among `ids` (sorted) after settle_left_removal()
// whose record carries `session`, in the order of the README: normal perches
// before workers, then newest first, then by id (a record tells the time to
// the second).
std::vector<std::string> perches_carrying(const fs::path& pelmery,
                                          const std::vector<std::string>& ids,
                                          std::string_view session_id) {
  struct Candidate {
    std::string id;
    bool worker;
    std::string started;
  };
  std::vector<Candidate> found;
  for (const auto& id : ids) {
    PerchPaths perch(pelmery, id);
    if (!registered_after_settling(perch)) {
      continue;
    }
    auto record = read_info(perch);
    if (record && record->session_id == session_id) {
      found.push_back({id, record->is_worker(), record->started});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (a.worker != b.worker) {
      return !a.worker;
    }
    return a.started > b.started;
  });
  std::vector<std::string> ordered;
  for (auto& c : found) {
    ordered.push_back(std::move(c.id));
  }
  return ordered;
}

// The perches the session index lists for `session_id` that pass the checks
// perch_ids() makes of a perch it lists (a listing is a candidate only),
// sorted as perch_ids() sorts them.
std::vector<std::string> sound_listed_perches(const fs::path& pelmery,
                                              std::string_view session_id) {
  std::vector<std::string> ids;
  for (auto& id : listed_perches(pelmery, session_id)) {
    if (!listable(PerchPaths(pelmery, id))) {
      continue;
    }
    ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The session's perch. When the session index lists one whose record still
// carries the session, the best of those; records that other tools wrote
// for the session are then not looked at. Otherwise every record is read.
// What that read finds is not listed: a lookup writes nothing, and which
// records count stays the same from one lookup to the next (a newer record
// that another tool writes still wins over an older one of another tool).
std::optional<std::string> session_perch(const fs::path& pelmery, std::string_view session_id) {
  if (session_id.empty()) {
    return std::nullopt;
  }
  auto listed = perches_carrying(pelmery, sound_listed_perches(pelmery, session_id), session_id);
  if (!listed.empty()) {
    return listed.front();
  }
  auto every = perches_of_session(pelmery, session_id);
  if (every.empty()) {
    return std::nullopt;
  }
  return every.front();
}

}  // namespace

std::vector<std::string> perches_of_session(const fs::path& pelmery, std::string_view session_id) {
  if (session_id.empty()) {
    return {};
  }
  return perches_carrying(pelmery, perch_ids(pelmery), session_id);
}

std::optional<std::string> find_caller(const fs::path& pelmery) {
  if (auto by_session = session_perch(pelmery, session_id_from_env())) {
    return by_session;
  }
  auto registry = load_live_registry();
  if (!is_valid_id(registry.last_used)) {
    return std::nullopt;
  }
  const PerchPaths last(pelmery, registry.last_used);
  if (registered_after_settling(last)) {
    return registry.last_used;
  }
  return std::nullopt;
}

std::string resolve_caller(const fs::path& pelmery, const std::optional<std::string>& explicit_id,
                           std::string_view hint) {
  // Returned as given: neither its form nor its registration is checked here.
  if (explicit_id) {
    return *explicit_id;
  }
  if (auto found = find_caller(pelmery)) {
    return *found;
  }
  std::string why = session_id_from_env().empty()
                        ? "PELM_SESSION_ID is not set and the live registry names no perch"
                        : "no perch belongs to session " + shown(session_id_from_env()) +
                              " and the live registry names no perch";
  throw Failure(kExitFailure,
                "pelm: Could not determine your perch (" + why + ").\n" + std::string(hint));
}

}  // namespace pelm
