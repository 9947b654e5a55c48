// `history`: the messages a perch has received and that were handed over
// (read/), printed as `poll` prints them, newest last. The store is not
// changed (but for a removal left half done, which any command that meets
// the perch finishes), and only the messages printed are read (with --from, the headers
// of the perch's history back to the oldest one printed).

#include <string>

#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "history.hpp"
#include "message.hpp"
#include "message_store.hpp"
#include "perch_id.hpp"
#include "registry.hpp"
#include "removal.hpp"
#include "words.hpp"

namespace pelm {
namespace {

constexpr std::size_t kDefaultCount = 10;

}  // namespace

int cmd_history(const Invocation& inv) {
  require_valid_id(inv.id);
  if (inv.sender) {
    require_valid_id(*inv.sender, "sender id");
  }
  std::size_t count = kDefaultCount;
  if (inv.count) {
    auto given = parse_whole_number(*inv.count, 1, SIZE_MAX);
    if (!given) {
      throw Failure(kExitUsage,
                    "pelm: -n must be a whole number of at least 1, not " + shown(*inv.count));
    }
    count = *given;
  }
  const PerchPaths perch(pelmery_dir(), inv.id);
  require_registered_after_settling(perch);
  std::size_t printed = 0;
  for (const std::string& name : history_names(perch, inv.sender, count)) {
    std::string damage;
    auto message = read_message(perch.read / name, &damage);
    if (!message) {
      if (!damage.empty()) {
        warn("skipping damaged message " + shown(name) + ": " + shown(damage));
      }
      continue;  // or deleted by the listener's retention meanwhile
    }
    print(format_for_listener(*message, new_frame_token()));
    ++printed;
  }
  if (printed == 0) {
    say("pelm: no messages in the history of " + inv.id +
        (inv.sender ? " from " + *inv.sender : std::string()));
  }
  return kExitOk;
}

}  // namespace pelm
