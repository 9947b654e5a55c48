#include "history.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "console_lines.hpp"
#include "failure.hpp"
#include "message_store.hpp"
#include "paths.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "registry.hpp"

namespace pelm {
namespace {

// Where the message `name` is now. It moves from inbox/ to claimed/ to
// read/, so it is looked for in that order: a listener moving it meanwhile
// moves it ahead of the search, never behind it. Only a stopped listener
// moves it back (claimed/ to inbox/), and retention deletes it from read/:
// a miss is looked at once more.
std::optional<MessageHeader> find_header(const PerchPaths& perch, const std::string& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const auto* dir : {&perch.inbox, &perch.claimed, &perch.read}) {
      if (auto header = load_header(*dir / name)) {
        return header;
      }
    }
  }
  return std::nullopt;
}

// What the index says of `sender`: an answer (the name, or none when the
// sender has nothing in read/), or nothing when the index is missing,
// damaged or names a message that is not from `sender` or nowhere.
std::optional<std::optional<std::string>> indexed_answer(const PerchPaths& perch,
                                                         std::string_view sender) {
  // A second look: the listener may have moved the entry on and pruned the
  // message named by the copy read first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto index = load_history_index(perch);
    if (!index) {
      return std::nullopt;
    }
    auto entry = index->find(sender);
    if (entry == index->end()) {
      return std::optional<std::string>();
    }
    if (auto header = find_header(perch, entry->second)) {
      if (header->from != sender) {
        return std::nullopt;
      }
      return std::optional<std::string>(entry->second);
    }
  }
  return std::nullopt;
}

// How long read/ must have been left alone before a scan for its
// modification time to tell whether it changed during the scan: well above
// the coarsest clock a file system stamps times with.
constexpr auto kSettled = std::chrono::milliseconds(100);

// read/'s modification time, taken before a scan of it, when it is settled
// (see kSettled): any change after that moves it.
std::optional<fs::file_time_type> settled_stamp(const PerchPaths& perch) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  const auto stamp = fs::last_write_time(perch.read, ec);
  if (ec || stamp + kSettled > now) {
    return std::nullopt;
  }
  return stamp;
}

// Stores an index rebuilt from read/ (whose names were `names`, and whose
// settled modification time before the scan was `stamp`), unless a listener
// runs: it alone keeps the index while it runs. The perch's guard is taken
// only after the scan, to see that no listener runs and that read/ did not
// change since: by its modification time, which takes no time however long
// the history is (a starting listener waits for the guard only a moment);
// when read/ was not settled, by listing it again.
void store_rebuilt(const PerchPaths& perch, const HistoryIndex& index,
                   const std::vector<std::string>& names,
                   const std::optional<fs::file_time_type>& stamp) {
  auto lock = take_perch_lock(perch, kGuardByte, std::chrono::milliseconds(0));
  auto listening = listener_held(perch);
  if (!lock || !lock.value() || !listening || listening.value()) {
    return;
  }
  bool unchanged = false;
  if (stamp) {
    std::error_code ec;
    unchanged = fs::last_write_time(perch.read, ec) == *stamp && !ec;
  } else {
    unchanged = message_names(perch.read) == names;
  }
  if (unchanged) {
    (void)write_history_index(perch, index);  // a failure leaves it for the next one
  }
}

// One look for the newest message from `sender`; `vanished` tells whether a
// message newer than the answer was listed and then found nowhere.
std::optional<std::string> look_for_latest(const PerchPaths& perch, std::string_view sender,
                                           bool* vanished) {
  // Listed before the index is read, in the order messages move (inbox/,
  // then claimed/): the listener writes the index before it files messages
  // in read/, so one that was in neither listing is covered by the index.
  std::vector<std::string> pending = message_names(perch.inbox);
  auto claimed = message_names(perch.claimed);
  pending.insert(pending.end(), claimed.begin(), claimed.end());

  auto answer = indexed_answer(perch, sender);
  if (!answer) {
    std::vector<std::string> names;
    const auto stamp = settled_stamp(perch);
    auto index = scan_history(perch, &names);
    store_rebuilt(perch, index, names, stamp);
    auto entry = index.find(sender);
    answer = entry == index.end() ? std::nullopt : std::optional<std::string>(entry->second);
  }

  // A message still on its way may be newer than what read/ holds.
  std::sort(pending.begin(), pending.end(), std::greater<>());
  for (const auto& name : pending) {
    if (*answer && name <= **answer) {
      break;
    }
    auto header = find_header(perch, name);
    if (header && header->from == sender) {
      return name;
    }
    *vanished = *vanished || !header;
  }
  return *answer;
}

}  // namespace

History::History(const PerchPaths& perch, std::size_t keep) : perch_(perch), keep_(keep) {
  std::vector<std::string> names = message_names(perch.read);
  auto loaded = load_history_index(perch);
  bool sound = loaded.has_value();
  for (auto it = sound ? loaded->begin() : HistoryIndex::iterator(); sound && it != loaded->end();
       ++it) {
    sound = std::binary_search(names.begin(), names.end(), it->second) ||
            path_exists(perch.claimed / it->second) || path_exists(perch.inbox / it->second);
  }
  if (sound) {
    index_ = std::move(*loaded);
    saved_ = true;
  } else {
    index_ = scan_history(perch, &names);
    save();
  }
  for (const auto& [sender, name] : index_) {
    named_.insert(name);
  }
  // The newest keep_ stay; of the older ones, those the index names.
  std::size_t old = names.size() > keep_ ? names.size() - keep_ : 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i >= old) {
      recent_.insert(recent_.end(), std::move(names[i]));
    } else if (named_.count(names[i]) != 0) {
      kept_.insert(std::move(names[i]));
    } else {
      forget(names[i]);
    }
  }
}

void History::before_filing(const std::vector<Filing>& messages) {
  bool changed = false;
  for (const auto& message : messages) {
    if (!indexable_message_name(message.name)) {
      continue;
    }
    auto entry = index_.find(message.from);
    std::string previous = entry == index_.end() ? std::string() : entry->second;
    if (!note_message(index_, message.from, message.name)) {
      continue;
    }
    changed = true;
    named_.insert(message.name);
    if (!previous.empty()) {
      named_.erase(previous);
      if (kept_.erase(previous) != 0) {
        forget(previous);  // kept only for the index, which has moved on
      }
    }
  }
  if (changed || !saved_) {
    save();
  }
}

void History::filed(const std::string& name) {
  recent_.insert(name);
  prune();
}

void History::save() {
  auto written = write_history_index(perch_, index_);
  if (written) {
    saved_ = true;
    save_failure_reported_ = false;
    return;
  }
  // No index is better than a stale one: `reply` then reads read/ whole.
  saved_ = false;
  std::error_code ec;
  fs::remove(perch_.history_index, ec);
  if (ec) {
    throw Failure(kExitFailure, "pelm: cannot update " + perch_.history_index.string() + " (" +
                                    written.error().display() + ") nor remove it (" + ec.message() +
                                    "); the claimed messages wait for the next poll");
  }
  if (!save_failure_reported_) {
    warn("cannot write " + perch_.history_index.string() + " (" + written.error().display() +
         "); reply reads the whole history until it is written again");
    save_failure_reported_ = true;
  }
}

void History::forget(const std::string& name) {
  std::error_code ec;
  fs::remove(perch_.read / name, ec);
  if (ec && !prune_failure_reported_) {
    warn("cannot delete old message " + shown(name) + " from " + perch_.read.string() + ": " +
         ec.message());
    prune_failure_reported_ = true;
  }
}

void History::prune() {
  while (recent_.size() > keep_) {
    auto oldest = recent_.extract(recent_.begin());
    if (named_.count(oldest.value()) != 0) {
      kept_.insert(std::move(oldest));
    } else {
      forget(oldest.value());
    }
  }
}

std::vector<std::string> history_names(const PerchPaths& perch,
                                       const std::optional<std::string>& sender,
                                       std::size_t count) {
  if (!sender) {
    return newest_message_names(perch.read, count);
  }
  std::vector<std::string> names = message_names(perch.read);
  auto from_sender = [&](const std::string& name) {
    auto header = load_header(perch.read / name);
    return header && header->from == *sender;
  };
  // Where to start: the sender's latest message as the index names it. An
  // entry that names no message of the sender's in read/ is no guide; the
  // whole of read/ is then searched from its newest message back.
  auto start = names.end();
  if (auto index = load_history_index(perch)) {
    auto entry = index->find(*sender);
    if (entry == index->end()) {
      return {};
    }
    auto at = std::upper_bound(names.begin(), names.end(), entry->second);
    if (at != names.begin() && *std::prev(at) == entry->second && from_sender(entry->second)) {
      start = at;
    }
  }
  std::vector<std::string> found;
  for (auto it = start; it != names.begin() && found.size() < count;) {
    --it;
    if (from_sender(*it)) {
      found.push_back(*it);
    }
  }
  std::reverse(found.begin(), found.end());
  return found;
}

std::optional<std::string> latest_message_from(const PerchPaths& perch, std::string_view sender) {
  // A message that was listed but then found nowhere went back to the inbox
  // (a stopped listener) or was deleted: it may have been the answer, so
  // the whole look is made again.
  constexpr int kLooks = 3;
  std::optional<std::string> answer;
  for (int look = 0; look < kLooks; ++look) {
    bool vanished = false;
    answer = look_for_latest(perch, sender, &vanished);
    if (!vanished) {
      break;
    }
  }
  return answer;
}

}  // namespace pelm
