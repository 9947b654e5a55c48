#pragma once

// One function per command; each returns the exit status or throws Failure.
// Ids given on the command line are validated by each command before it
// touches anything.

#include <optional>
#include <string>

namespace pelm {

using OptId = std::optional<std::string>;

// Which command stores the message: `deliver`, `send`, or `send --deferred`
// (stored without waking the listener).
enum class Delivery { Deliver, Send, SendDeferred };

int cmd_setup(const std::string& id, bool worker);
int cmd_deliver(const std::string& to, const OptId& from, Delivery how);
int cmd_poll(const std::string& id, bool setup, bool once, bool worker);
int cmd_reply(const std::string& to, const OptId& my_id);
int cmd_stop(const OptId& id, bool all);
int cmd_list(bool all);
int cmd_session_resume();
int cmd_cleanup_session();
int cmd_reboot(const OptId& id);
int cmd_live_commune(const OptId& self);
int cmd_live_psyche_upload(const OptId& self);
int cmd_live_psyche_download(const OptId& self);
int cmd_live_signoff(bool stop_listener, const OptId& self);

}  // namespace pelm
