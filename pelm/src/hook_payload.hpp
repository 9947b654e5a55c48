#pragma once

// The agent host's hooks pass a JSON object on standard input, for example
// {"session_id":"abc","hook_event_name":"SessionStart",...}. Commands run as
// hooks take the caller's session from PELM_SESSION_ID or, failing that, from
// the payload's "session_id".

#include <string>
#include <string_view>

namespace pelm {

// PELM_SESSION_ID, else the payload's session_id (standard input is read
// only when it is not a terminal, and for at most a second when it stays open
// without an end), else empty. Input that is not a JSON object is ignored.
std::string hook_session_id();

// The payload's "session_id", or empty when it has none or is not a JSON object.
std::string payload_session_id(std::string_view payload);

}  // namespace pelm
