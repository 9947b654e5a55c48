#pragma once

// One stored message is one file: a JSON header line, a line feed, then the
// body as exact bytes. The header names the sender, the recipient, the time
// of sending, whether the send was deferred, the message it answers (a file
// name, empty for none) and the body's length, which lets a reader tell a
// whole file from a damaged one:
//   {"from":"a","to":"b","time":"...Z","deferred":false,"reply_to":"","body_bytes":12}\n<body>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelm {

// The largest body accepted (16 MiB); longer input is refused.
inline constexpr std::size_t kMaxBodyBytes = 16u * 1024u * 1024u;
inline constexpr std::string_view kMaxBodyText = "16 MiB";  // kMaxBodyBytes, as messages say it
// The longest header line a reader looks for (two ids, a time, a file name,
// two numbers take far less), and so the largest file pelm ever writes.
inline constexpr std::size_t kMaxHeaderBytes = 4096;
inline constexpr std::size_t kMaxMessageFileBytes = kMaxHeaderBytes + kMaxBodyBytes;

struct MessageHeader {
  std::string from;  // a valid perch id; only the sender's claim
  std::string to;
  std::string time;  // RFC 3339 UTC with nanoseconds
  bool deferred = false;
  std::string reply_to;
  std::size_t body_bytes = 0;
  // CRC-32 of the body (checksum.hpp); files written before it was kept
  // have none, and are read all the same.
  std::optional<std::uint32_t> body_crc32;
};

struct Message {
  MessageHeader header;
  std::string body;
};

std::string encode_message(MessageHeader header, std::string_view body);

// Where the header line at the start of `file` ends (its line feed), looked
// for only within the first kMaxHeaderBytes bytes: every reader of a header
// takes the same lines for one, and a longer line is damage. Nothing when
// there is none.
std::optional<std::size_t> header_line_end(std::string_view file);

// Parses the header line alone (the bytes up to the first line feed). A
// header announcing a body over kMaxBodyBytes is damage: pelm never writes one.
std::optional<MessageHeader> decode_header(std::string_view line, std::string* error);

// Parses a whole message file; fails when the body length disagrees.
std::optional<Message> decode_message(std::string_view file, std::string* error);

// What a listener prints for one message, a frame that no body can forge:
//
//   __REPLY_TO__:FROM sender=unverified bytes=N end=TOKEN\n
//   <exactly N body bytes>\n
//   __END__:TOKEN\n
//
// FROM is the sender's claim (any caller may name any sender). TOKEN is
// fresh for every message and drawn after the body was written, so a body
// cannot know it: a reader that counts N bytes, and one that reads lines up
// to the end line with the header's token, both find the same body, and
// nothing inside a body can pass for a header or an end.
std::string format_for_listener(const Message& message, std::string_view token);

// A fresh frame token: 32 lower-case hex digits (128 random bits).
std::string new_frame_token();

}  // namespace pelm
