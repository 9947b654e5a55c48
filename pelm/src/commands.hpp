#pragma once

// One function per command, named in the command's entry of the grammar
// table (grammar.cpp); each takes the parsed command line and returns the
// exit status or throws Failure. Ids given on the command line are validated
// by each command before it touches anything.

#include "invocation.hpp"

namespace pelm {

int cmd_setup(const Invocation& inv);
int cmd_deliver(const Invocation& inv);
int cmd_send(const Invocation& inv);
int cmd_poll(const Invocation& inv);
int cmd_reply(const Invocation& inv);
int cmd_history(const Invocation& inv);
int cmd_stop(const Invocation& inv);
int cmd_list(const Invocation& inv);
int cmd_remove(const Invocation& inv);
int cmd_session_resume(const Invocation& inv);
int cmd_cleanup_session(const Invocation& inv);
int cmd_reboot(const Invocation& inv);
int cmd_live_commune(const Invocation& inv);
int cmd_live_psyche_upload(const Invocation& inv);
int cmd_live_psyche_download(const Invocation& inv);
int cmd_live_signoff(const Invocation& inv);

}  // namespace pelm
