/*
 * Dispatches through the invocation's grammar entry: running needs a non-null command, while
 * naming one falls back to "pelm".
 */
#include "invocation.hpp"

#include "grammar.hpp"
#include "usage_text.hpp"

namespace pelm {

int run_invocation(const Invocation& invocation) {
  return invocation.command->run(invocation);
}

std::string command_name(const Invocation& invocation) {
  const CommandSpec* spec = invocation.command;
  return spec == nullptr ? std::string("pelm") : full_name(Scope{spec->group, spec});
}

}  // namespace pelm
