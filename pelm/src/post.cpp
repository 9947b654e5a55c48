/*
 * Reads a message body from standard input and delivers it to a perch. Delivery stores the message
 * first and rings second, so that a woken listener has something to find. A failed store throws
 * before any ring, while a failed ring only warns.
 */
#include "post.hpp"

#include "console_lines.hpp"
#include "failure.hpp"
#include "message.hpp"
#include "message_store.hpp"
#include "platform/std_streams.hpp"
#include "platform/wake.hpp"
#include "registry.hpp"
#include "timestamp.hpp"

namespace pelm {

std::string read_body() {
  if (platform::stdin_is_terminal()) {
    // Otherwise the command seems to hang while it waits for the message.
    say(std::string("pelm: type the message, then ") + platform::end_of_input_keys() +
        " at the start of a line to send it");
  }
  auto input = platform::read_stdin(kMaxBodyBytes);
  if (!input) {
    throw Failure(kExitFailure, "pelm: cannot read the message: " + input.error().display());
  }
  // A body of exactly kMaxBodyBytes passes; one byte more is a usage error, unlike a failed read.
  if (input.value().size() > kMaxBodyBytes) {
    throw Failure(kExitUsage, "pelm: message too large: the limit is " +
                                  std::to_string(kMaxBodyBytes) + " bytes (" +
                                  std::string(kMaxBodyText) + ")");
  }
  if (input.value().empty()) {
    throw Failure(kExitUsage, "pelm: empty message: write the message to standard input");
  }
  return std::move(input).value();
}

std::string post(const PerchPaths& to, const std::string& from, std::string_view body,
                 bool deferred, const std::string& reply_to) {
  MessageHeader header;
  header.from = from;
  header.to = to.id;
  header.time = format_rfc3339_precise(Clock::now());
  header.deferred = deferred;
  header.reply_to = reply_to;
  std::string name = store_message(to, std::move(header), body);
  // A deferred message is stored like any other but rings nobody.
  if (!deferred) {
    auto rang = platform::ring(to.dir);
    if (!rang) {
      // The message is stored; the listener finds it at its next wake.
      warn("stored, but cannot wake the listener of " + to.id + ": " + rang.error().display());
    }
  }
  // Returned even when the ring failed: the message is already stored, and sending it again would
  // duplicate it.
  return name;
}

}  // namespace pelm
