/*
 * Converts messages between memory, their stored form and their printed form. A stored message is
 * one line of JSON, a line feed and the raw body; decoding finds that line, checks the header,
 * then checks the body against it, stopping at the first mismatch with a reason. The printed form
 * closes with a random token instead of relying on the body's content.
 */
#include "message.hpp"

#include <cstdint>
#include <random>

#include <nlohmann/json.hpp>

#include "checksum.hpp"
#include "perch_id.hpp"

namespace pelm {

std::string encode_message(MessageHeader h, std::string_view body) {
  // The length comes from the body itself, whatever the caller's header said.
  h.body_bytes = body.size();
  nlohmann::ordered_json j;
  j["from"] = h.from;
  j["to"] = h.to;
  j["time"] = h.time;
  j["deferred"] = h.deferred;
  j["reply_to"] = h.reply_to;
  j["body_bytes"] = h.body_bytes;
  j["body_crc32"] = crc32(body);
  // JSON escapes line feeds inside strings, so the first raw one in the file ends the header, even
  // if the body has more.
  std::string out = j.dump();
  out.reserve(out.size() + 1 + body.size());
  out += '\n';
  out.append(body);
  return out;
}

std::optional<MessageHeader> decode_header(std::string_view line, std::string* error) {
  auto fail = [&](std::string_view why) -> std::optional<MessageHeader> {
    if (error != nullptr) {
      *error = why;
    }
    return std::nullopt;
  };
  auto j = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return fail("header is not a JSON object");
  }
  MessageHeader h;
  try {
    h.from = j.at("from").get<std::string>();
    h.to = j.at("to").get<std::string>();
    h.time = j.value("time", std::string());
    h.deferred = j.value("deferred", false);
    h.reply_to = j.value("reply_to", std::string());
    // A byte count: a number too large for an integer reads as a double,
    // which must not be converted.
    const auto& bytes = j.at("body_bytes");
    // The parser stores only non-negative integers as unsigned, so -1, 2.0 and "2" all fail here.
    if (!bytes.is_number_unsigned()) {
      return fail("header's body_bytes is not a byte count");
    }
    // Compared as 64 bits before the conversion to size_t, which may be narrower.
    if (bytes.get<std::uint64_t>() > kMaxBodyBytes) {
      return fail("header's body_bytes is over " + std::string(kMaxBodyText) +
                  ", more than any message holds");
    }
    h.body_bytes = bytes.get<std::size_t>();
    // The checksum is optional: without one, the body is checked by length alone.
    if (auto sum = j.find("body_crc32"); sum != j.end()) {
      if (!sum->is_number_unsigned() || sum->get<std::uint64_t>() > 0xffffffffu) {
        return fail("header's body_crc32 is not a checksum");
      }
      h.body_crc32 = sum->get<std::uint32_t>();
    }
  } catch (const nlohmann::json::exception&) {
    return fail("header lacks a member or has one of the wrong type");
  }
  // The sender is printed in the listener's frame header.
  if (!is_valid_id(h.from)) {
    return fail("the sender is not a valid perch id");
  }
  return h;
}

std::optional<std::size_t> header_line_end(std::string_view file) {
  // The line feed must lie within the first kMaxHeaderBytes bytes; substr shortens the range for a
  // smaller file.
  const auto nl = file.substr(0, kMaxHeaderBytes).find('\n');
  if (nl == std::string_view::npos) {
    return std::nullopt;
  }
  return nl;
}

std::optional<Message> decode_message(std::string_view file, std::string* error) {
  const auto end = header_line_end(file);
  if (!end) {
    if (error != nullptr) {
      *error = "no header line within " + std::to_string(kMaxHeaderBytes) + " bytes";
    }
    return std::nullopt;
  }
  const std::size_t nl = *end;
  auto header = decode_header(file.substr(0, nl), error);
  if (!header) {
    return std::nullopt;
  }
  // The line feed was found at nl, so nl + 1 is at most the file's size; a file ending there has
  // an empty body.
  std::string_view body = file.substr(nl + 1);
  if (body.size() != header->body_bytes) {
    if (error != nullptr) {
      *error = "body has " + std::to_string(body.size()) + " bytes, header says " +
               std::to_string(header->body_bytes);
    }
    return std::nullopt;
  }
  // Runs after the length check, so a truncated body is reported by its sizes.
  if (header->body_crc32 && crc32(body) != *header->body_crc32) {
    if (error != nullptr) {
      *error = "body does not match the checksum in its header";
    }
    return std::nullopt;
  }
  return Message{std::move(*header), std::string(body)};
}

std::string format_for_listener(const Message& m, std::string_view token) {
  // For body "hi" the frame says bytes=2: the line feed put before __END__ is not counted. The 10
  // reserved below covers that line feed, "__END__:" and the final one.
  std::string out = "__REPLY_TO__:" + m.header.from +
                    " sender=unverified bytes=" + std::to_string(m.body.size()) + " end=";
  out.append(token);
  out += '\n';
  out.reserve(out.size() + m.body.size() + token.size() + 10);
  out += m.body;
  out += "\n__END__:";
  out.append(token);
  out += '\n';
  return out;
}

std::string new_frame_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  // Opened once per thread: a listener draws a token for every message.
  static thread_local std::random_device random;
  std::string token;
  // Four 32-bit words of eight hex digits make 32 characters. Digits come lowest first, so a word
  // of 0x12 gives "21000000".
  for (int word = 0; word < 4; ++word) {
    auto bits = static_cast<std::uint32_t>(random());
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) {
      token += kHex[bits & 0xF];
    }
  }
  return token;
}

}  // namespace pelm
