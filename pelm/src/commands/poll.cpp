// `poll`: runs the perch's listener (listener.hpp), printing each message it
// hands over. Standard input is never read.

#include <string>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "listener.hpp"
#include "message.hpp"
#include "perch_id.hpp"
#include "settings.hpp"

namespace pelm {

int cmd_poll(const Invocation& inv) {
  const std::string& id = inv.id;
  require_valid_id(id);
  const std::size_t keep = history_keep_from_env();
  Listener listener = Listener::open(id, {inv.setup, inv.once, inv.worker, keep});
  if (inv.setup) {
    say("READY:" + id);
  }
  listener.run([](const Message& message) {
    // Flushed before the listener files the message in read/.
    print(format_for_listener(message, new_frame_token()));
  });
  return kExitOk;
}

}  // namespace pelm
