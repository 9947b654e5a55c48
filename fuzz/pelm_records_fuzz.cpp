// pelm's record readers: the perch record info.json, the live registry, a
// hook's payload, a record's time (RFC 3339) and a session index file. The first input byte picks
// the reader; the rest is the text it reads.
//
// Properties: every text reads as a record or as absent/corrupt, never a
// crash; a record written out reads back equal (a registry keeps the members
// it does not know); a payload written with a session id gives that id back;
// a time that parses is one the clock holds, and written out it reads back
// as the same time; an index file that is used lists valid perch ids only.

#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "hook_payload.hpp"
#include "info_record.hpp"
#include "live_registry.hpp"
#include "perch_id.hpp"
#include "session_index.hpp"
#include "text/utf8.hpp"
#include "timestamp.hpp"

namespace {

bool same(const pelm::InfoRecord& a, const pelm::InfoRecord& b) {
  return a.pelm_id == b.pelm_id && a.pid == b.pid && a.mode == b.mode && a.started == b.started &&
         a.session_id == b.session_id && a.state == b.state;
}

void info(std::string_view text) {
  std::string error;
  if (const auto record = pelm::parse_info(text, &error)) {
    const auto back = pelm::parse_info(pelm::info_to_json(*record), nullptr);
    FUZZ_CHECK(back && same(*back, *record));
  } else {
    FUZZ_CHECK(!error.empty());
  }
  // A record of arbitrary texts (a session id comes from the environment as
  // any bytes) is written with each text decoded lossily.
  const auto all = fuzz::fields(text);
  pelm::InfoRecord made{std::string(fuzz::field(all, 0)), static_cast<std::int64_t>(text.size()),
                        std::string(fuzz::field(all, 1)), std::string(fuzz::field(all, 2)),
                        std::string(fuzz::field(all, 3)), std::string(fuzz::field(all, 4))};
  const auto back = pelm::parse_info(pelm::info_to_json(made), nullptr);
  for (std::string* s : {&made.pelm_id, &made.mode, &made.started, &made.session_id, &made.state}) {
    *s = text::decode_lossy(*s);
  }
  FUZZ_CHECK(back && same(*back, made));
}

void live_registry(std::string_view text) {
  const auto registry = pelm::parse_live_registry(text);
  pelm::LiveRegistry changed = registry.value_or(pelm::LiveRegistry{});
  changed.ids.push_back(text::decode_lossy(text.substr(0, 16)));
  changed.last_used = changed.ids.front();
  const std::string written = pelm::live_registry_json(text, changed);
  const auto back = pelm::parse_live_registry(written);
  FUZZ_CHECK(back && back->ids == changed.ids && back->last_used == changed.last_used);
  if (registry) {
    auto before = nlohmann::json::parse(text), after = nlohmann::json::parse(written);
    for (auto& j : {&before, &after}) {
      j->erase("ids");
      j->erase("last_used");
    }
    FUZZ_CHECK(before == after);
  }
}

void hook_payload(std::string_view text) {
  const std::string id = pelm::payload_session_id(text);
  FUZZ_CHECK(id.empty() || id.size() < text.size());
  const std::string wanted = text::decode_lossy(text);
  const nlohmann::json payload = {{"hook_event_name", "SessionStart"}, {"session_id", wanted}};
  FUZZ_CHECK(pelm::payload_session_id(payload.dump()) == wanted);
}

void timestamp(std::string_view text) {
  if (const auto at = pelm::parse_rfc3339(text)) {
    FUZZ_CHECK(pelm::parse_rfc3339(pelm::format_rfc3339_precise(*at)) == at);
    (void)pelm::format_age(pelm::age_of(*at));
  }
}

void session_index(std::string_view text) {
  // The session asked for is the first key the text names, when it names one.
  const auto quote = text.find('"');
  const auto end = quote == std::string_view::npos ? quote : text.find('"', quote + 1);
  const std::string_view session =
      end == std::string_view::npos ? std::string_view() : text.substr(quote + 1, end - quote - 1);
  if (const auto ids = pelm::session_index_listing(text, session)) {
    FUZZ_CHECK(text.size() <= pelm::kMaxSessionIndexBytes);
    for (const auto& id : *ids) {
      FUZZ_CHECK(pelm::is_valid_id(id));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      info(text);
      break;
    case 1:
      live_registry(text);
      break;
    case 2:
      hook_payload(text);
      break;
    case 3:
      timestamp(text);
      break;
    default:
      session_index(text);
      break;
  }
  return 0;
}
