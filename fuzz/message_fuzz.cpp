// pelm's message file reader: arbitrary file bytes.
//
// Properties: the file reads as a message or as damaged with a reason, never
// a crash; a message's body is the file's tail after the header line, as
// long as the header says and never longer than the file; a message written
// back out reads back the same.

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
  FUZZ_CHECK(!pelm::format_for_listener(*message).empty());
  return 0;
}
