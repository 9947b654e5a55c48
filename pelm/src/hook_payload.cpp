#include "hook_payload.hpp"

#include <nlohmann/json.hpp>

#include "paths.hpp"
#include "platform/std_streams.hpp"

namespace pelm {
namespace {
constexpr std::size_t kMaxPayloadBytes = 1024 * 1024;
}

std::string hook_session_id() {
  std::string from_env = session_id_from_env();
  if (!from_env.empty() || platform::stdin_is_terminal()) {
    return from_env;
  }
  auto input = platform::read_stdin(kMaxPayloadBytes);
  if (!input || input.value().empty() || input.value().size() > kMaxPayloadBytes) {
    return {};
  }
  auto j = nlohmann::json::parse(input.value(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return {};
  }
  auto it = j.find("session_id");
  if (it != j.end() && it->is_string()) {
    return it->get<std::string>();
  }
  return {};
}

}  // namespace pelm
