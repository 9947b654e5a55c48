// Pure functions: id rules, message files, perch records, times.

#include <gtest/gtest.h>

#include "info_record.hpp"
#include "message.hpp"
#include "perch_id.hpp"
#include "timestamp.hpp"

namespace pelm {
namespace {

TEST(PerchId, AcceptsAndRefuses) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"testbird", true},
      {"testbird-w1", true},
      {"a.b_c-9", true},
      {"Z", true},
      {std::string(64, 'a'), true},
      {"CONSOLE", true},  // only the exact device stems are reserved
      {"com10", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"-x", false},
      {".x", false},
      {"..", false},
      {"x.", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"a:b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
      {"CON", false},
      {"nul", false},
      {"Aux.txt", false},
      {"COM1", false},
      {"lpt9", false},
      {"prn.x.y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_id(c.id), c.valid) << "id: " << c.id;
  }
}

TEST(MessageFile, RoundTripsBinaryBodies) {
  std::string body("\0line\r\nnext\xff\xfe", 13);
  MessageHeader h;
  h.from = "alice";
  h.to = "bob";
  h.time = "2026-01-01T00:00:00.000000001Z";
  h.deferred = true;
  h.reply_to = "x.msg";
  std::string file = encode_message(h, body);
  std::string error;
  auto decoded = decode_message(file, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->body, body);
  EXPECT_EQ(decoded->header.from, "alice");
  EXPECT_EQ(decoded->header.to, "bob");
  EXPECT_TRUE(decoded->header.deferred);
  EXPECT_EQ(decoded->header.reply_to, "x.msg");
}

TEST(MessageFile, RefusesDamagedFiles) {
  std::string whole = encode_message(MessageHeader{"a", "b", "t", false, "", 0}, "hello");
  for (const std::string& damaged :
       {whole.substr(0, whole.size() - 1), whole + "x", std::string("{\"from\":1}\nhi"),
        std::string("no header"), std::string("[]\n"),
        // A length that is no byte count: too large for an integer, negative, a fraction.
        std::string("{\"from\":\"\",\"to\":\"\",\"body_bytes\":38184674403709551616}\n"),
        std::string("{\"from\":\"\",\"to\":\"\",\"body_bytes\":-1}\n"),
        std::string("{\"from\":\"\",\"to\":\"\",\"body_bytes\":2.0}\nhi")}) {
    std::string error;
    EXPECT_FALSE(decode_message(damaged, &error)) << damaged;
    EXPECT_FALSE(error.empty());
  }
}

TEST(MessageFile, ListenerFormatEndsEveryBodyWithALineFeed) {
  Message with{{"s", "r", "", false, "", 0}, "text\n"};
  Message without{{"s", "r", "", false, "", 0}, "text"};
  EXPECT_EQ(format_for_listener(with), "__REPLY_TO__:s\ntext\n");
  EXPECT_EQ(format_for_listener(without), "__REPLY_TO__:s\ntext\n");
}

TEST(InfoRecord, ReadsHandWrittenRecordsAndWritesTheSameShape) {
  const std::string text =
      R"({"pelm_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"working"})";
  std::string error;
  auto r = parse_info(text, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->pelm_id, "testbird-w1");
  EXPECT_EQ(r->pid, 999999);
  EXPECT_EQ(r->session_id, "test-session");
  EXPECT_TRUE(r->is_worker());
  EXPECT_EQ(info_to_json(*r), text);
}

TEST(InfoRecord, MissingMembersDefaultAndWrongTypesAreCorrupt) {
  auto minimal = parse_info(R"({"pelm_id":"x"})", nullptr);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->state, "listener");
  EXPECT_EQ(minimal->pid, 0);
  for (const char* bad :
       {"", "{", "[]", "\"x\"", R"({"pid":"12"})", R"({"state":3})", R"({"pid":1.5})"}) {
    std::string error;
    EXPECT_FALSE(parse_info(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Timestamp, FormatsAndParsesRfc3339) {
  auto t = parse_rfc3339("2026-01-01T00:00:00Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_rfc3339(*t), "2026-01-01T00:00:00Z");
  auto offset = parse_rfc3339("2026-01-01T02:30:00.5+02:30");
  ASSERT_TRUE(offset);
  EXPECT_EQ(format_rfc3339_precise(*offset), "2026-01-01T00:00:00.500000000Z");
  for (const char* bad : {"", "2026-01-01", "2026-13-01T00:00:00Z", "2026-01-01T00:00:00",
                          "2026-01-01T00:00:00Zjunk", "2026-02-30T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
  EXPECT_EQ(format_age(std::chrono::seconds(42)), "42s");
  EXPECT_EQ(format_age(std::chrono::seconds(3 * 3600 + 12 * 60)), "3h12m");
}

}  // namespace
}  // namespace pelm
