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
//     corrupt/                     damaged files set aside by a listener
//     listener.lock                held by the perch's listener while it runs
//     stop-request                 asks the listener to end
//     wake                         the listener's doorbell
//     psyche.md                    notes saved by `live psyche-upload`
//   <home>/.claude/LIVE_AGENT_IDS.json   the live-session registry

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelm {

namespace fs = std::filesystem;

// VESK_HOME, else <home>/.vesk. Throws Failure (status 1) when neither is known.
fs::path data_dir();
fs::path pelmery_dir();

// The user's home (HOME, or USERPROFILE on Windows), or nothing.
std::optional<fs::path> user_home();

// PELM_SESSION_ID, or empty when unset.
std::string session_id_from_env();

// PELM_DURABLE=1: messages are flushed to stable storage (file and inbox
// directory) before a send reports success, so that they survive a power
// loss too. Otherwise they are handed to the operating system, which is
// enough to survive any process crash, and a send is about twice as fast.
bool durable_messages_from_env();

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
  fs::path corrupt;
  fs::path lock;
  fs::path stop_request;
  fs::path notes;
};

}  // namespace pelm
