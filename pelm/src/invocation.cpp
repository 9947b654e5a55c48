#include "invocation.hpp"

#include "grammar.hpp"

namespace pelm {

int run_invocation(const Invocation& invocation) {
  return invocation.command->run(invocation);
}

}  // namespace pelm
