// `poll`: runs the perch's listener (listener.hpp), printing each message it
// hands over. Standard input is never read.

#include <string>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "listener.hpp"
#include "message.hpp"
#include "perch_id.hpp"
#include "platform/std_streams.hpp"
#include "settings.hpp"
#include "terminal_text.hpp"

namespace pelm {

int cmd_poll(const Invocation& inv) {
  const std::string& id = inv.id;
  require_valid_id(id);
  const std::size_t keep = history_keep_from_env();
  Listener listener = Listener::open(id, {inv.setup, inv.once, inv.worker, keep});
  if (inv.setup) {
    say("READY:" + id);
  }
  // A body may hold what drives a terminal (erase the header line, say, and
  // paint a forged one): on a terminal it is shown escaped. Programs reading
  // a pipe or a file get the exact bytes.
  const bool terminal = platform::stdout_is_terminal();
  listener.run([terminal](const Message& message) {
    // Flushed before the listener files the message in read/.
    if (terminal && drives_terminal(message.body, true)) {
      Message shown{message.header, escaped_for_terminal(message.body)};
      print(format_for_listener(shown, new_frame_token()));
      return;
    }
    print(format_for_listener(message, new_frame_token()));
  });
  return kExitOk;
}

}  // namespace pelm
