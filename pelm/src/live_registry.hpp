#pragma once

// The live-session registry <home>/.claude/LIVE_AGENT_IDS.json:
//   {"ids":["a","b"],"last_used":"a"}
// `ids` are the perches of live agent sessions; `last_used` is the one that
// acted last. Updates take <home>/.claude/LIVE_AGENT_IDS.json.lock, read,
// change and atomically replace the file, so concurrent sessions lose no
// update. Members other than these two are kept as they are. A corrupt file
// is reported on standard error and treated as empty.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths.hpp"

namespace pelm {

// The largest registry read; a larger file is damage, treated as empty.
inline constexpr std::size_t kMaxLiveRegistryBytes = 1024u * 1024u;

struct LiveRegistry {
  std::vector<std::string> ids;
  std::string last_used;
};

// The registry in `text`, or nothing when it is not a JSON object.
std::optional<LiveRegistry> parse_live_registry(std::string_view text);

// The file that holds `registry`: `old_text` (the file as it was; corrupt or
// empty for none) with its ids and last_used replaced, other members kept.
std::string live_registry_json(std::string_view old_text, const LiveRegistry& registry);

// Nothing when the home directory is unknown.
std::optional<fs::path> live_registry_path();

LiveRegistry load_live_registry();

// Applies `change` under the registry's lock. Throws Failure.
void update_live_registry(const std::function<void(LiveRegistry&)>& change);

// Adds `id` to the registry's ids (once) and makes it the last used.
void mark_live(const std::string& id);

// Takes the removed perches `ids` out of the registry (ids and last_used),
// when there is a home for it and any id is given. Throws Failure.
void forget_removed(const std::vector<std::string>& ids);

// Takes `ids` out of the registry: out of its live ids, and out of last_used
// when it names one of them.
void drop_ids(LiveRegistry& registry, const std::vector<std::string>& ids);

}  // namespace pelm
