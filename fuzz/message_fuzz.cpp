// pelm's message file reader: arbitrary file bytes.
//
// Properties: the file reads as a message or as damaged with a reason, never
// a crash; a message's body is the file's tail after the header line, as
// long as the header says and never longer than the file; a message written
// back out reads back the same; its listener frame holds the body intact
// between one header line and the end line.

#include "fuzz_input.hpp"
#include "message.hpp"

namespace {

bool same(const pelm::Message& a, const pelm::Message& b) {
  const auto &x = a.header, &y = b.header;
  return x.from == y.from && x.to == y.to && x.time == y.time && x.deferred == y.deferred &&
         x.reply_to == y.reply_to && x.body_bytes == y.body_bytes && a.body == b.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file = fuzz::as_text(data, size);
  std::string error;
  const auto message = pelm::decode_message(file, &error);
  if (!message) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(message->body.size() <= file.size());
  FUZZ_CHECK(message->body.size() == message->header.body_bytes);
  FUZZ_CHECK(file.substr(file.find('\n') + 1) == message->body);

  const auto again =
      pelm::decode_message(pelm::encode_message(message->header, message->body), nullptr);
  FUZZ_CHECK(again && same(*again, *message));

  // The listener's frame: one header line, exactly the body's bytes, the end
  // line with the token; nothing in the sender's name can add a line.
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string frame = pelm::format_for_listener(*message, token);
  const std::size_t header_end = frame.find('\n');
  FUZZ_CHECK(frame.rfind("__REPLY_TO__:" + message->header.from + " ", 0) == 0);
  FUZZ_CHECK(header_end != std::string::npos);
  FUZZ_CHECK(frame.compare(header_end + 1, message->body.size(), message->body) == 0);
  FUZZ_CHECK(frame.substr(header_end + 1 + message->body.size()) == "\n__END__:" + token + "\n");
  return 0;
}
