/*
 * Looks the command up in the grammar table and runs the first match, else returns kExitUsage.
 */
#include "invocation.hpp"

#include "failure.hpp"
#include "grammar.hpp"

namespace pelm {

int run_invocation(const Invocation& invocation) {
  for (const CommandSpec& spec : command_specs()) {
    if (spec.command == invocation.command) {
      return spec.run(invocation);
    }
  }
  return kExitUsage;
}

}  // namespace pelm
