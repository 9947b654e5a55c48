#pragma once

// How a command ends early: the exit status and the text for standard error
// (markers such as "NO_PERCH:ID" included). main() prints the text, one
// line feed after it, and exits with the status.

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace pelm {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // no perch, identity unknown, no messages, I/O error
inline constexpr int kExitUsage = 2;    // wrong command line or bad input (ids, body size)

class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Throws Failure (exit 1, "pelm: WHAT: <the error>") when `status` failed.
inline void check(const platform::Status& status, std::string_view what) {
  if (!status) {
    throw Failure(kExitFailure, "pelm: " + std::string(what) + ": " + status.error().display());
  }
}

}  // namespace pelm
