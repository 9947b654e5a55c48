/*
 * Renders a nonzero signal_ first; the exit code appears only when signal_ is 0.
 */
#include <string>

#include "platform/process.hpp"

namespace platform {

std::string ExitStatus::debug() const {
  if (signal_ != 0) {
    return "ExitStatus(signal: " + std::to_string(signal_) + ")";
  }
  return "ExitStatus(exit code: " + std::to_string(code_) + ")";
}

}  // namespace platform
