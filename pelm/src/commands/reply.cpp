/*
 * Answers the newest message one perch got from another: it settles who is calling, finds that
 * message, and only then reads the body and posts it, so a refusal comes before standard input is
 * touched.
 */
#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "history.hpp"
#include "identity.hpp"
#include "perch_id.hpp"
#include "post.hpp"
#include "registry.hpp"
#include "removal.hpp"

namespace pelm {

int cmd_reply(const Invocation& inv) {
  const std::string& to = inv.to;
  const OptId& my_id = inv.caller;
  require_valid_id(to, "recipient id");
  if (my_id) {
    require_valid_id(*my_id);
  }
  auto pelmery = pelmery_dir();
  std::string me = resolve_caller(pelmery, my_id, "Pass your perch id: pelm reply TO MY_ID");
  PerchPaths mine(pelmery, me);
  require_sound_perch(mine);
  // Searched in the caller's own perch: `pelm reply bob alice` looks in alice's for the newest
  // from bob.
  auto answered = latest_message_from(mine, to);
  if (!answered) {
    throw Failure(kExitFailure, "NO_MESSAGES:" + me + "\npelm: " + me +
                                    " has received no message from " + to + " to reply to");
  }
  PerchPaths target(pelmery, to);
  require_registered_after_settling(target);
  std::string body = read_body();
  post(target, me, body, false, *answered);
  say("REPLIED:" + to);
  return kExitOk;
}

}  // namespace pelm
