/*
 * Converts a perch record to one JSON object and back. Writing is lossy for bytes that are not
 * UTF-8, so such a session id does not read back unchanged. Reading keeps the defaults for what is
 * missing and rejects the whole record at the first wrong type.
 */
#include "info_record.hpp"

#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace pelm {

std::string info_to_json(const InfoRecord& r) {
  // A JSON text is UTF-8; a session id comes from the environment as any
  // bytes, so every text is written decoded lossily.
  nlohmann::ordered_json j;
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // file.
  j["pelm_id"] = text::decode_lossy(r.pelm_id);
  j["pid"] = r.pid;
  j["mode"] = text::decode_lossy(r.mode);
  j["started"] = text::decode_lossy(r.started);
  j["session_id"] = text::decode_lossy(r.session_id);
  j["state"] = text::decode_lossy(r.state);
  if (r.pid_start != 0) {
    j["pid_start"] = r.pid_start;
  }
  return j.dump();
}

std::optional<InfoRecord> parse_info(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<InfoRecord> {
    if (error != nullptr) {
      *error = std::move(why);
    }
    return std::nullopt;
  };
  // The last argument turns exceptions off: a syntax error yields a discarded value instead.
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) {
    return fail("not valid JSON");
  }
  if (!j.is_object()) {
    return fail("not a JSON object");
  }
  InfoRecord r;
  for (auto [name, field] : {std::pair<const char*, std::string*>{"pelm_id", &r.pelm_id},
                             {"mode", &r.mode},
                             {"started", &r.started},
                             {"session_id", &r.session_id},
                             {"state", &r.state}}) {
    auto it = j.find(name);
    // {"pid":7,"mode":null} gives pid 7 and leaves mode at "listen" and state at "listener".
    if (it == j.end() || it->is_null()) {
      continue;
    }
    if (!it->is_string()) {
      return fail(std::string("member \"") + name + "\" is not a string");
    }
    *field = it->get<std::string>();
  }
  for (auto [name, field] :
       {std::pair<const char*, std::int64_t*>{"pid", &r.pid}, {"pid_start", &r.pid_start}}) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) {
      continue;
    }
    // A number such as 7.0 is a float to the parser and is refused.
    if (!it->is_number_integer()) {
      return fail(std::string("member \"") + name + "\" is not an integer");
    }
    *field = it->get<std::int64_t>();
  }
  return r;
}

}  // namespace pelm
