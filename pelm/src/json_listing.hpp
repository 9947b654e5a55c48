#pragma once

// The JSON documents of `list --json` and `session-resume --json`:
// {"perches":[...]} on one line.

#include <string>

#include <nlohmann/json.hpp>

namespace pelm {

// `text` as a JSON string, or null when it is empty (not known).
inline nlohmann::ordered_json json_or_null(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// `value` on one line. Bytes that are no UTF-8 (a value pelm did not write)
// are replaced, so the document stays valid.
inline std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// {"perches":PERCHES} and a line feed.
inline std::string json_listing(nlohmann::ordered_json perches) {
  nlohmann::ordered_json doc;
  doc["perches"] = std::move(perches);
  return json_text(doc) + "\n";
}

}  // namespace pelm
