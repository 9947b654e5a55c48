#pragma once

// Handing a message to a perch: reading the body from standard input, and
// storing it and ringing the perch's listener.

#include <chrono>
#include <string>
#include <string_view>

#include "paths.hpp"

namespace pelm {

// Standard input, whole (on a terminal, after a hint on how to end it on
// standard error). Throws Failure (status 2) when it is empty or
// longer than kMaxBodyBytes.
std::string read_body();

// Stores `body` from `from` for `to` and, unless `deferred`, wakes its
// listener. Returns the message's file name. Throws Failure.
std::string post(const PerchPaths& to, const std::string& from, std::string_view body,
                 bool deferred, const std::string& reply_to = "");

// How long a sender waits for a running listener to hand its message over.
inline constexpr std::chrono::milliseconds kHandOverWait{100};

// Waits until the running listener of `to` has handed over (printed) the
// message `name`, at most kHandOverWait; returns at once when no listener
// runs. True when it was handed over. A send that returns has then not only
// stored its message but, with a live listener, seen it printed, so that
// the listener's output already holds it. Never fails: the message is stored
// whatever happens here.
bool await_hand_over(const PerchPaths& to, const std::string& name);

// Throws Failure "NO_PERCH:<id>" (status 1) when `perch` is not registered,
// and as require_sound_perch() does when it is not private.
void require_registered(const PerchPaths& perch);

}  // namespace pelm
