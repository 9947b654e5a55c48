#include "hook_payload.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/std_streams.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

constexpr std::size_t kMaxPayloadBytes = 1024 * 1024;

// A hook host writes its payload at once and closes the pipe. Standard input
// that stays open without an end (an idle pipe inherited from a script or a
// service) must not hold the command: the read runs on a thread of its own
// and is given up after this long. The abandoned thread ends with the process.
constexpr auto kPayloadWait = std::chrono::seconds(1);

// What standard input held, or its read error; nothing when it did not end
// within kPayloadWait.
std::optional<platform::Result<std::string>> read_payload() {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    platform::Result<std::string> bytes = std::string();
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    auto input = platform::read_stdin(kMaxPayloadBytes);
    std::lock_guard lock(shared->mu);
    shared->bytes = std::move(input);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, kPayloadWait, [&] { return shared->done; })) {
    return std::nullopt;
  }
  return std::move(shared->bytes);
}

constexpr const char* kNoVariable = "PELM_SESSION_ID is not set";

HookSession bad_payload(std::string why) {
  return {{}, std::move(why), true};
}

// The session id in a payload, or why it names none.
HookSession parse_payload(std::string_view input) {
  if (input.size() > kMaxPayloadBytes) {
    return bad_payload("the hook payload on stdin is over 1 MiB");
  }
  auto j = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
  if (j.is_discarded()) {
    return bad_payload("the hook payload on stdin is not JSON");
  }
  if (!j.is_object()) {
    return bad_payload("the hook payload on stdin is not a JSON object");
  }
  auto it = j.find("session_id");
  if (it == j.end()) {
    return bad_payload("the hook payload on stdin has no session_id");
  }
  if (!it->is_string()) {
    const std::string type = it->type_name();
    const char* article = it->is_null() ? "" : (it->is_array() || it->is_object()) ? "an " : "a ";
    return bad_payload("the hook payload's session_id is " + (article + type) + ", not a string");
  }
  if (it->get_ref<const std::string&>().empty()) {
    return bad_payload("the hook payload's session_id is empty");
  }
  return {it->get<std::string>(), {}, false};
}

}  // namespace

HookSession hook_session() {
  std::string from_env = session_id_from_env();
  if (!from_env.empty()) {
    return {from_env, {}, false};
  }
  if (platform::stdin_is_terminal()) {
    return {{}, kNoVariable, false};
  }
  auto input = read_payload();
  if (!input) {
    return {{}, std::string(kNoVariable) + " and no hook payload ended on stdin within 1 s", false};
  }
  if (!*input) {
    return bad_payload("cannot read the hook payload on stdin: " + input->error().display());
  }
  if (input->value().empty()) {
    return {{}, kNoVariable, false};
  }
  return parse_payload(input->value());
}

std::string payload_session_id(std::string_view payload) {
  return parse_payload(payload).id;
}

}  // namespace pelm
