#include "registry.hpp"

#include <algorithm>
#include <chrono>

#include "console_lines.hpp"
#include "failure.hpp"
#include "identity.hpp"
#include "message_store.hpp"
#include "perch_id.hpp"
#include "perch_layout.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process_control.hpp"
#include "session_index.hpp"
#include "settings.hpp"
#include "text/utf8.hpp"
#include "timestamp.hpp"

namespace pelm {
namespace {

// Where testing a listener's byte takes it for an instant (Windows), a
// starting listener tries again this long before it takes the byte for a
// running listener's: longer than any such test holds it.
constexpr auto kProbeWait = std::chrono::milliseconds(300);

// How often a command starts over on a perch that a clean-up moved away
// while it took the perch's guard.
constexpr int kGuardAttempts = 3;

}  // namespace

void require_sound_perch(const PerchPaths& perch) {
  if (auto problem = perch_problem(perch)) {
    throw Failure(kExitFailure, "pelm: unsafe store refused: " + *problem);
  }
}

std::vector<std::string> perch_ids(const fs::path& pelmery) {
  std::vector<std::string> ids;
  for_each_entry(pelmery, [&](const fs::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!is_valid_id(name)) {
      return;
    }
    std::error_code type_ec;
    auto type = entry.symlink_status(type_ec).type();
    if (type != fs::file_type::directory && type != fs::file_type::symlink) {
      return;
    }
    if (!listable(PerchPaths(pelmery, name))) {
      return;
    }
    ids.push_back(std::move(name));
  });
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<InfoRecord> read_info(const PerchPaths& perch) {
  auto text = read_if_present(perch.info, kMaxRecordBytes);
  if (!text) {
    return std::nullopt;
  }
  std::string error;
  auto record = parse_info(*text, &error);
  if (!record) {
    warn("ignoring corrupt record " + perch.info.string() + ": " + error);
    return std::nullopt;
  }
  if (record->pelm_id.empty()) {
    record->pelm_id = perch.id;
  }
  return record;
}

platform::Result<bool> listener_held(const PerchPaths& perch) {
  return platform::FileLock::is_held(perch.lock, kListenerByte);
}

bool listener_online(const PerchPaths& perch) {
  auto held = listener_held(perch);
  if (!held) {
    warn("cannot check the listener of " + perch.id + ": " + held.error().display());
    return false;
  }
  return held.value();
}

InfoRecord fresh_record(const std::string& id, std::string_view state) {
  InfoRecord r;
  r.pelm_id = id;
  r.pid = platform::current_pid();
  r.mode = "listen";
  r.started = format_rfc3339(Clock::now());
  r.session_id = session_id_from_env();
  r.state = std::string(state);
  return r;
}

void ensure_perch_dirs(const PerchPaths& perch) {
  make_data_dirs(perch.dir.parent_path());
  for (const auto* dir : {&perch.dir, &perch.inbox, &perch.tmp, &perch.claimed, &perch.read}) {
    make_store_dir(*dir);
  }
  require_sound_perch(perch);
}

std::optional<std::string> recorded_session(const PerchPaths& perch) {
  try {
    auto text = read_if_present(perch.info, kMaxRecordBytes);
    auto record = text ? parse_info(*text, nullptr) : std::nullopt;
    if (record) {
      return record->session_id;
    }
  } catch (const Failure&) {
  }
  return std::nullopt;
}

namespace {

// The session index (session_index.hpp) around a write of the perch's
// record, with the perch's guard held. Before: the perch is listed for the
// session the new record carries, so that no record pelm writes carries a
// session that does not list its perch; a failure to list it (thrown) keeps
// the record from being written. After: the session the old record carried
// no longer lists it (no record of this perch carries that one now, and no
// other can be written while the guard is held).
class IndexedWrite {
 public:
  IndexedWrite(const PerchPaths& perch, const InfoRecord& record)
      : perch_(perch),
        pelmery_(perch.dir.parent_path()),
        session_(text::decode_lossy(record.session_id)),  // as the record stores it
        previous_(recorded_session(perch)) {
    list_perches(pelmery_, session_, {perch.id},
                 [&] { return perches_of_session(pelmery_, session_); });
  }

  void written() const {
    if (previous_ && *previous_ != session_) {
      unlist_perch(pelmery_, *previous_, perch_.id, Unlist::Always);
    }
  }

 private:
  const PerchPaths& perch_;
  fs::path pelmery_;
  std::string session_;
  std::optional<std::string> previous_;
};

}  // namespace

void register_perch(const PerchPaths& perch, const InfoRecord& record) {
  ensure_perch_dirs(perch);
  const IndexedWrite indexed(perch, record);
  check(platform::write_file_atomic(perch.info, info_to_json(record), write_durability()),
        "cannot write " + perch.info.string());
  indexed.written();
  if (!path_exists(perch.ready)) {
    check(platform::write_file_atomic(perch.ready, "", write_durability()),
          "cannot write " + perch.ready.string());
  }
}

void register_or_describe(const PerchPaths& perch, const InfoRecord& record) {
  if (!path_exists(perch.ready)) {
    register_perch(perch, record);
    return;
  }
  ensure_perch_dirs(perch);
  std::optional<IndexedWrite> indexed;
  try {
    indexed.emplace(perch, record);
  } catch (const Failure& f) {
    say(std::string(f.what()) + "\npelm: warning: " + perch.info.string() +
        " keeps its old record; the perch stays registered");
    return;
  }
  auto written = platform::write_file_atomic(perch.info, info_to_json(record), write_durability());
  if (!written) {
    warn("cannot update " + perch.info.string() + " (" + written.error().display() +
         "); the perch stays registered");
    return;
  }
  indexed->written();
}

std::size_t unread_count(const PerchPaths& perch) {
  return message_names(perch.inbox).size() + message_names(perch.claimed).size();
}

platform::Result<std::optional<platform::FileLock>> take_perch_lock(
    const PerchPaths& perch, std::uint32_t byte, std::chrono::milliseconds wait) {
  auto lock = platform::FileLock::try_acquire_within(perch.lock, byte, wait);
  if (lock && lock.value()) {
    // Taken on a file that a clean-up moved away (with its perch) meanwhile:
    // that is not this perch's lock.
    auto same = lock.value()->still_at(perch.lock);
    if (!same) {
      return same.error();
    }
    if (!same.value()) {
      return platform::SysError::custom(platform::ErrorKind::NotFound,
                                        perch.lock.string() + " was moved away");
    }
  }
  return lock;
}

platform::FileLock guard_perch(const PerchPaths& perch, bool registered) {
  for (int attempt = 1;; ++attempt) {
    if (registered) {
      require_registered(perch);
    }
    ensure_perch_dirs(perch);
    auto taken = take_perch_lock(perch, kGuardByte, kGuardWait);
    if (!taken) {
      if (taken.error().kind() == platform::ErrorKind::NotFound && attempt < kGuardAttempts) {
        continue;  // moved away with its perch: the perch as it is now
      }
      throw Failure(kExitFailure,
                    "pelm: cannot take " + perch.lock.string() + ": " + taken.error().display());
    }
    if (!taken.value()) {
      throw Failure(kExitFailure, "pelm: " + perch.id +
                                      " is being changed by another pelm command: " +
                                      perch.lock.string() + " stayed locked for " +
                                      std::to_string(kGuardWait.count() / 1000) + " s; try again");
    }
    return std::move(*taken.value());
  }
}

std::optional<platform::FileLock> take_listener_lock(const PerchPaths& perch) {
  const auto wait =
      platform::FileLock::held_test_takes_lock() ? kProbeWait : std::chrono::milliseconds(0);
  auto taken = take_perch_lock(perch, kListenerByte, wait);
  if (!taken) {
    throw Failure(kExitFailure,
                  "pelm: cannot take " + perch.lock.string() + ": " + taken.error().display());
  }
  return std::move(taken.value());
}

bool perch_registered(const PerchPaths& perch) {
  return path_exists(perch.ready);
}

void require_registered(const PerchPaths& perch) {
  require_sound_perch(perch);
  if (!perch_registered(perch)) {
    throw no_perch(perch.id);
  }
}

}  // namespace pelm
