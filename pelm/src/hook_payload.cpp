#include "hook_payload.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "paths.hpp"
#include "platform/std_streams.hpp"

namespace pelm {
namespace {

constexpr std::size_t kMaxPayloadBytes = 1024 * 1024;

// A hook host writes its payload at once and closes the pipe. Standard input
// that stays open without an end (an idle pipe inherited from a script or a
// service) must not hold the command: the read runs on a thread of its own
// and is given up after this long. The abandoned thread ends with the process.
constexpr auto kPayloadWait = std::chrono::seconds(1);

std::optional<std::string> read_payload() {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> bytes;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    auto input = platform::read_stdin(kMaxPayloadBytes);
    std::lock_guard lock(shared->mu);
    if (input) {
      shared->bytes = std::move(input).value();
    }
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, kPayloadWait, [&] { return shared->done; })) {
    return std::nullopt;
  }
  return std::move(shared->bytes);
}

}  // namespace

std::string hook_session_id() {
  std::string from_env = session_id_from_env();
  if (!from_env.empty() || platform::stdin_is_terminal()) {
    return from_env;
  }
  auto input = read_payload();
  if (!input || input->empty() || input->size() > kMaxPayloadBytes) {
    return {};
  }
  return payload_session_id(*input);
}

std::string payload_session_id(std::string_view payload) {
  auto j = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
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
