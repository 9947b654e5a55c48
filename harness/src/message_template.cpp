/*
 * Fills each "{}" from left to right with the next argument; once the arguments run out, a later
 * "{}" stays as text, and surplus arguments are ignored.
 */
#include <string>
#include <string_view>

#include "harness/check.hpp"

namespace harness::detail {

std::string fill_template(std::string_view fmt, const std::string* args, std::size_t n) {
  std::string out;
  out.reserve(fmt.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    if (fmt[i] == '{' && i + 1 < fmt.size() && fmt[i + 1] == '}' && next < n) {
      out += args[next++];
      i += 2;
    } else {
      out += fmt[i++];
    }
  }
  return out;
}

}  // namespace harness::detail
