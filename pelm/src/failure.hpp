#pragma once

// How a command ends early: the exit status and the text for standard error
// (markers such as "NO_PERCH:ID" included). main() prints the text, one
// line feed after it, and exits with the status.

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace pelm {

// Exit statuses of every command; what each means is told once, in the
// grammar table's exit statuses (grammar.cpp), for --help and the manual page.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// "NO_PERCH:ID" (status 1) and a line saying why: no perch of that id is
// registered, or (`removed_meanwhile`) it was removed while a message was
// being stored for it, which then was not sent.
inline Failure no_perch(std::string_view id, bool removed_meanwhile = false) {
  const std::string name(id);
  return Failure(kExitFailure,
                 "NO_PERCH:" + name + "\npelm: " +
                     (removed_meanwhile ? name + " was removed; nothing was sent"
                                        : "no perch " + name +
                                              " is registered; register it "
                                              "with 'pelm setup " +
                                              name + "' (or 'pelm poll " + name + " --setup')"));
}

// Throws Failure (exit 1, "pelm: WHAT: <the error>") when `status` failed.
inline void check(const platform::Status& status, std::string_view what) {
  if (!status) {
    throw Failure(kExitFailure, "pelm: " + std::string(what) + ": " + status.error().display());
  }
}

}  // namespace pelm
