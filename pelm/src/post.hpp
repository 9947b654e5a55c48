#pragma once

// Handing a message to a perch: reading the body from standard input, and
// storing it and ringing the perch's listener.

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

}  // namespace pelm
