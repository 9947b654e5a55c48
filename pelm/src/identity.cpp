#include "identity.hpp"

#include <algorithm>
#include <vector>

#include "console_lines.hpp"
#include "failure.hpp"
#include "live_registry.hpp"
#include "perch_id.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "settings.hpp"

namespace pelm {

std::vector<std::string> perches_of_session(const fs::path& pelmery, std::string_view session_id) {
  struct Candidate {
    std::string id;
    bool worker;
    std::string started;
  };
  std::vector<Candidate> found;
  if (session_id.empty()) {
    return {};
  }
  for (const auto& id : perch_ids(pelmery)) {
    PerchPaths perch(pelmery, id);
    settle_left_removal(perch);
    if (!perch_registered(perch)) {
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
  std::vector<std::string> ids;
  for (auto& c : found) {
    ids.push_back(std::move(c.id));
  }
  return ids;
}

std::optional<std::string> find_caller(const fs::path& pelmery) {
  auto by_session = perches_of_session(pelmery, session_id_from_env());
  if (!by_session.empty()) {
    return by_session.front();
  }
  auto registry = load_live_registry();
  if (!is_valid_id(registry.last_used)) {
    return std::nullopt;
  }
  const PerchPaths last(pelmery, registry.last_used);
  settle_left_removal(last);
  if (perch_registered(last)) {
    return registry.last_used;
  }
  return std::nullopt;
}

std::string resolve_caller(const fs::path& pelmery, const std::optional<std::string>& explicit_id,
                           std::string_view hint) {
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
