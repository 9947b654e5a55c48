/*
 * Stores one message for a recipient perch. Both commands share deliver(), differing only in the
 * hint passed to caller resolution and in whether the post is deferred.
 */
#include "commands.hpp"
#include "console_lines.hpp"
#include "failure.hpp"
#include "identity.hpp"
#include "perch_id.hpp"
#include "post.hpp"
#include "registry.hpp"
#include "removal.hpp"

namespace pelm {
namespace {

// Which command stores the message: `deliver`, `send`, or `send --deferred`
// (stored without waking the listener).
enum class Delivery { Deliver, Send, SendDeferred };

int deliver(const std::string& to, const OptId& from, Delivery how) {
  require_valid_id(to, "recipient id");
  if (from) {
    require_valid_id(*from, "sender id");
  }
  auto pelmery = pelmery_dir();
  std::string hint = how != Delivery::Deliver
                         ? "Pass your perch id: pelm send TO FROM"
                         : "Pass your perch id: pelm send TO FROM (or pelm deliver TO FROM)";
  std::string sender = resolve_caller(pelmery, from, hint);
  PerchPaths target(pelmery, to);
  require_registered_after_settling(target);
  // Read after the ids, the sender and the recipient's registration are checked, so a failure
  // there ends the command before the body is read.
  std::string body = read_body();
  post(target, sender, body, how == Delivery::SendDeferred);
  // post() throws Failure when storing fails, so this line is printed only for a stored message.
  say("SENT:" + to);
  return kExitOk;
}

}  // namespace

int cmd_deliver(const Invocation& inv) {
  return deliver(inv.to, inv.caller, Delivery::Deliver);
}

int cmd_send(const Invocation& inv) {
  return deliver(inv.to, inv.caller, inv.deferred ? Delivery::SendDeferred : Delivery::Send);
}

}  // namespace pelm
