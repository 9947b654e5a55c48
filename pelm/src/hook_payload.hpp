#pragma once

// The agent host's hooks pass a JSON object on standard input, for example
// {"session_id":"abc","hook_event_name":"SessionStart",...}. Commands run as
// hooks take the caller's session from PELM_SESSION_ID or, failing that, from
// the payload's "session_id".

#include <string>
#include <string_view>

namespace pelm {

struct HookSession {
  std::string id;            // the caller's session; empty when none is known
  std::string why_none;      // when `id` is empty: why
  bool bad_payload = false;  // a payload came but names no usable session
};

// PELM_SESSION_ID, else the payload's session_id (standard input is read
// only when it is not a terminal, and for at most a second when it stays open
// without an end). A payload over 1 MiB, one that is not a JSON object, or
// whose session_id is missing, not a string or empty is a bad payload.
HookSession hook_session();

// The payload's "session_id", or empty when it names no usable session.
std::string payload_session_id(std::string_view payload);

}  // namespace pelm
