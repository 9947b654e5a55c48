/*
 * Builds the paths of the store and creates, checks, lists, reads and sweeps its folders. The
 * platform layer reports errors as values; the functions here sort them by kind, so that a missing
 * entry usually becomes an ordinary answer, InvalidData goes to refuse_store(), and other errors
 * become a Failure naming the path. Sweeping is the exception: it passes over errors.
 * make_data_dirs() builds from the top down through make_store_dir(), which flushes the parent
 * when durability is asked for.
 */
#include "paths.hpp"

#include <chrono>
#include <string>

#include "console_lines.hpp"
#include "failure.hpp"
#include "settings.hpp"

namespace pelm {

namespace {

// Throws Failure when `dir` exists and is not private; false when missing.
bool private_dir_present(const fs::path& dir) {
  auto checked = platform::check_private_dir(dir);
  if (checked) {
    return true;
  }
  if (checked.error().kind() == platform::ErrorKind::NotFound) {
    return false;
  }
  refuse_store(checked.error());
}

}  // namespace

void refuse_store(const platform::SysError& why) {
  throw Failure(kExitFailure, "pelm: unsafe store refused: " + why.display());
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // A missing path leaves `ec` clear and gives false; `ec` is set only when the status cannot be
  // told, for instance behind a folder that may not be searched.
  bool exists = fs::exists(path, ec);
  if (ec) {
    throw Failure(kExitFailure, "pelm: cannot check " + path.string() + ": " + ec.message());
  }
  return exists;
}

std::vector<fs::directory_entry> list_dir(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  for_each_entry(dir, [&](const fs::directory_entry& entry) { entries.push_back(entry); });
  return entries;
}

void for_each_entry(const fs::path& dir,
                    const std::function<void(const fs::directory_entry&)>& each) {
  std::error_code ec;
  // A failed open or step ends the loop with `ec` set, so the check after it covers both; by then
  // `each` may already have seen some entries.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    each(*it);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw Failure(kExitFailure, "pelm: cannot list " + dir.string() + ": " + ec.message());
  }
}

std::optional<std::string> read_if_present(const fs::path& path, std::size_t cap) {
  // The extra byte tells a full file from an oversized one: with a cap of 100, a file of 100 bytes
  // is returned, while one of 5000 yields 101 and is ignored.
  auto bytes = platform::read_file(path, cap + 1);
  if (!bytes) {
    if (bytes.error().kind() == platform::ErrorKind::NotFound) {
      return std::nullopt;
    }
    if (bytes.error().kind() == platform::ErrorKind::InvalidData) {
      refuse_store(bytes.error());
    }
    throw Failure(kExitFailure,
                  "pelm: cannot read " + path.string() + ": " + bytes.error().display());
  }
  if (bytes.value().size() > cap) {
    warn("ignoring " + path.string() + ": it is over " + std::to_string(cap) +
         " bytes, larger than pelm ever writes it");
    return std::nullopt;
  }
  return std::move(bytes).value();
}

fs::path pelmery_dir() {
  fs::path data = data_dir();
  fs::path pelmery = data / "pelmery";
  // The pelmery lies inside the data directory, so it is checked only when that exists. Its own
  // absence is no error: the call matters for its throw.
  if (private_dir_present(data)) {
    (void)private_dir_present(pelmery);
  }
  return pelmery;
}

void flush_dir_if_durable(const fs::path& dir) {
  if (write_durability() == platform::Durability::Synced) {
    check(platform::sync_dir(dir), "cannot flush " + dir.string());
  }
}

void make_store_dir(const fs::path& dir) {
  // Under PELM_DURABLE=1 a folder made here is flushed in its parent, so
  // that what is stored in it later is not lost with it after a power cut.
  const bool made_now = write_durability() == platform::Durability::Synced && !path_exists(dir);
  // This succeeds for a folder that was already there too, so `made_now` has to be worked out
  // before it.
  auto made = platform::create_private_dir(dir);
  if (made) {
    if (made_now) {
      flush_dir_if_durable(dir.parent_path());
    }
    return;
  }
  if (made.error().kind() == platform::ErrorKind::InvalidData) {
    refuse_store(made.error());
  }
  throw Failure(kExitFailure,
                "pelm: cannot create " + dir.string() + ": " + made.error().display());
}

void make_data_dirs(const fs::path& pelmery) {
  const fs::path data = pelmery.parent_path();
  // Above the data directory lies the user's own choice of place (a shared
  // temporary directory, say); only the data directory and below must be
  // private.
  if (data.has_parent_path()) {
    auto parents = platform::create_private_dirs(data.parent_path());
    if (!parents) {
      throw Failure(kExitFailure, "pelm: cannot create " + data.parent_path().string() + ": " +
                                      parents.error().display());
    }
  }
  make_store_dir(data);
  make_store_dir(pelmery);
}

fs::path leftovers_dir(const fs::path& pelmery) {
  return pelmery / ".removed";
}

// Only joins names and touches no file. `id` must stay declared before `dir`, and `dir` before the
// rest, because members are initialised in declaration order and each builds on those.
PerchPaths::PerchPaths(const fs::path& pelmery, std::string_view perch_id)
    : id(perch_id),
      dir(pelmery / id),
      ready(dir / "ready"),
      info(dir / "info.json"),
      inbox(dir / "inbox"),
      tmp(dir / "tmp"),
      claimed(dir / "claimed"),
      read(dir / "read"),
      history_index(dir / "history.idx"),
      corrupt(dir / "corrupt"),
      lock(dir / "listener.lock"),
      stop_request(dir / "stop-request"),
      notes(dir / "psyche.md"),
      wake(dir / "wake") {}

void sweep_stale_files(const fs::path& dir, bool (*stale_name)(const std::string& name)) {
  constexpr auto kStaleAge = std::chrono::hours(1);
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that a file that vanishes or cannot be examined does not end the
    // scan.
    std::error_code tec;
    if (!stale_name(it->path().filename().string()) || !it->is_regular_file(tec)) {
      continue;
    }
    auto mtime = it->last_write_time(tec);
    // A file aged 61 minutes goes; one of exactly an hour, or with a time ahead of `now`, stays.
    if (!tec && now - mtime > kStaleAge) {
      fs::remove(it->path(), tec);
    }
  }
}

bool is_replace_temp_name(const std::string& name) {
  auto at = name.find(".tmp-");
  // A name must stand before the suffix: "ready.tmp-7" matches at 5, ".tmp-7" at 0 does not.
  return at != std::string::npos && at > 0;
}

}  // namespace pelm
