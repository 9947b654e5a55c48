#pragma once

// Where pelm keeps its data.
//
//   <data>/pelmery/<id>/           one perch (the data directory is VESK_HOME,
//                                  else <home>/.vesk)
//     ready                        registration marker
//     info.json                    the perch record (info_record.hpp)
//     inbox/<name>.msg             messages not yet handed to a listener
//     tmp/<name>.part              messages being written (renamed into inbox/)
//     claimed/<name>.msg           messages a listener took and is printing
//     read/<name>.msg              messages handed over (history for reply)
//     history.idx                  the latest message per sender in read/
//     corrupt/                     damaged files set aside by a listener
//     listener.lock                held by the perch's listener while it runs
//     stop-request                 asks the listener to end
//     wake                         the listener's doorbell
//     psyche.md                    notes saved by `live psyche-upload`
//     removing                     `ready` renamed while a removal decides
//                                  (removal.hpp)
//   <data>/pelmery/.removed/<id>-<pid>-<n>/   a perch being deleted by a
//                                  removal, or left there by a killed one
//                                  (earlier versions: pelmery/.removed-<id>-...)
//   <data>/sessions/<key>.json     the perches pelm registered for a session
//                                  (session_index.hpp)
//   <data>/sessions/.lock          held while one of them changes
//   <home>/.claude/LIVE_AGENT_IDS.json   the live-session registry

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace pelm {

namespace fs = std::filesystem;

// <data>/pelmery (data_dir(): settings.hpp). Throws Failure (status 1) when
// the data directory or the pelmery exists but is not private
// (platform/files.hpp: a link, another user's, or writable by group or
// others). Only the data directory and what lies below it are checked, not
// its parents.
fs::path pelmery_dir();

// Throws Failure (status 1) "pelm: unsafe store refused: <why>".
[[noreturn]] void refuse_store(const platform::SysError& why);

// Calls `each` for every entry of `dir`, holding one at a time (a pelmery
// may hold 200,000 perches); none when it does not exist. Throws Failure
// when it cannot be listed whole.
void for_each_entry(const fs::path& dir,
                    const std::function<void(const fs::directory_entry&)>& each);

// The entries of `dir` (for_each_entry()), all at once.
std::vector<fs::directory_entry> list_dir(const fs::path& dir);

// Whether `path` exists. Throws Failure when that cannot be told.
bool path_exists(const fs::path& path);

// Deletes the files in `dir` whose names `stale_name` accepts and that were
// last written over an hour ago: what a process killed between writing a
// file and renaming it into place left behind. Failures are passed over (the
// next sweep tries again).
void sweep_stale_files(const fs::path& dir, bool (*stale_name)(const std::string& name));

// True for the name of a file written for an atomic replace
// (platform::write_file_atomic: "NAME.tmp-...").
bool is_replace_temp_name(const std::string& name);

// A file of the store, read whole as bytes (never through a link, and only
// a private file: platform/files.hpp), but never more than `cap` bytes: a
// larger file is damage (no file pelm writes is that large), reported on
// standard error and treated as absent, after reading no more than `cap` + 1
// bytes of it. Nothing when it does not exist. Unlike platform::read_file,
// every other error is thrown: Failure (status 1), "pelm: unsafe store
// refused: ..." for a file that is not private, else "pelm: cannot read
// PATH: ...".
std::optional<std::string> read_if_present(const fs::path& path, std::size_t cap);

// Under PELM_DURABLE=1 (write_durability(): settings.hpp), flushes the
// folder `dir` to stable storage; throws Failure when that fails. Nothing
// otherwise.
void flush_dir_if_durable(const fs::path& dir);

// Creates `dir` owner-only when missing; throws Failure when it cannot, or
// when what is there is not a private directory.
void make_store_dir(const fs::path& dir);

// Creates the data directory (with any missing parents) and the pelmery.
void make_data_dirs(const fs::path& pelmery);

// <pelmery>/.removed, where a removal moves a perch out of the pelmery
// (removal.hpp). Not a perch: no perch id starts with a dot.
fs::path leftovers_dir(const fs::path& pelmery);

struct PerchPaths {
  PerchPaths(const fs::path& pelmery, std::string_view perch_id);

  std::string id;
  fs::path dir;
  fs::path ready;
  fs::path info;
  fs::path inbox;
  fs::path tmp;
  fs::path claimed;
  fs::path read;
  fs::path history_index;
  fs::path corrupt;
  fs::path lock;
  fs::path stop_request;
  fs::path notes;
  fs::path wake;
};

}  // namespace pelm
