#pragma once

// The perch record `info.json`: one compact JSON object whose members come
// in this order: pelm_id, pid, mode, started, session_id, state, pid_start. A "listener"
// perch is a normal perch; a "working" perch belongs to a worker and is never
// offered for resumption. Records written by other tools (or by hand) may
// lack members; they get the defaults below. A member of the wrong JSON type
// makes the record corrupt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelm {

inline constexpr std::string_view kStateListener = "listener";
inline constexpr std::string_view kStateWorking = "working";

// The largest record read: pelm writes a few hundred bytes, and a larger
// file is damage (read no further, treated as absent).
inline constexpr std::size_t kMaxRecordBytes = 64u * 1024u;

struct InfoRecord {
  std::string pelm_id;
  std::int64_t pid = 0;
  std::string mode = "listen";
  std::string started;     // RFC 3339 UTC
  std::string session_id;  // empty when the session is unknown
  std::string state = std::string(kStateListener);
  // The start token of the process `pid` (platform/process_control.hpp), so
  // that a reused pid is not taken for the listener; 0 when unknown. Written
  // last, and only when known.
  std::int64_t pid_start = 0;

  bool is_worker() const { return state == kStateWorking; }
};

std::string info_to_json(const InfoRecord& record);

// The record in `text`, or nothing with the reason in `error`.
std::optional<InfoRecord> parse_info(std::string_view text, std::string* error);

}  // namespace pelm
