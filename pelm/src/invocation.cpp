#include "invocation.hpp"

#include "failure.hpp"
#include "grammar.hpp"
#include "usage_text.hpp"

namespace pelm {

int run_invocation(const Invocation& invocation) {
  for (const CommandSpec& spec : command_specs()) {
    if (spec.command == invocation.command) {
      return spec.run(invocation);
    }
  }
  return kExitUsage;
}

std::string command_name(const Invocation& invocation) {
  for (const CommandSpec& spec : command_specs()) {
    if (spec.command == invocation.command) {
      return full_name(Scope{spec.group, &spec});
    }
  }
  return "pelm";
}

}  // namespace pelm
