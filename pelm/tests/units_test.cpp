// Pure functions: id rules, message files, perch records, the history index,
// times.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "checksum.hpp"
#include "history_index.hpp"
#include "info_record.hpp"
#include "message.hpp"
#include "perch_id.hpp"
#include "timestamp.hpp"
#include "words.hpp"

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
  std::string whole = encode_message(MessageHeader{"a", "b", "t", false, "", 0, {}}, "hello");
  for (const std::string& damaged :
       {whole.substr(0, whole.size() - 1), whole + "x", std::string("{\"from\":1}\nhi"),
        std::string("no header"), std::string("[]\n"),
        // A length that is no byte count: too large for an integer, negative, a fraction.
        std::string("{\"from\":\"\",\"to\":\"\",\"body_bytes\":38184674403709551616}\n"),
        std::string("{\"from\":\"\",\"to\":\"\",\"body_bytes\":-1}\n"),
        std::string("{\"from\":\"\",\"to\":\"\",\"body_bytes\":2.0}\nhi"),
        // A header line longer than any reader of headers looks.
        "{\"from\":\"a\",\"to\":\"b\",\"body_bytes\":2" + std::string(4096, ' ') + "}\nhi"}) {
    std::string error;
    EXPECT_FALSE(decode_message(damaged, &error)) << damaged;
    EXPECT_FALSE(error.empty());
  }
}

// The body's checksum in the header tells a body damaged in place (same
// length, a page of zeros) from a whole one; a file without a checksum, as
// written before there was one, is read all the same.
TEST(MessageFile, TheBodyChecksumRefusesABodyDamagedInPlace) {
  const std::string body = std::string(5000, 'b');
  std::string whole = encode_message(MessageHeader{"a", "b", "t", false, "", 0, {}}, body);
  ASSERT_TRUE(decode_message(whole, nullptr));
  EXPECT_EQ(crc32("123456789"), 0xcbf43926u);  // the standard check value
  EXPECT_EQ(crc32(""), 0u);
  std::string zeroed = whole;
  std::fill(zeroed.end() - 1028, zeroed.end(), '\0');
  std::string error;
  EXPECT_FALSE(decode_message(zeroed, &error));
  EXPECT_NE(error.find("checksum"), std::string::npos) << error;

  const std::string older = std::string("{\"from\":\"a\",\"to\":\"b\",\"body_bytes\":2}\nhi");
  auto read = decode_message(older, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, "hi");
  for (const char* bad : {"-1", "4294967296", "\"x\"", "1.5"}) {
    std::string file =
        std::string("{\"from\":\"a\",\"to\":\"b\",\"body_bytes\":2,\"body_crc32\":") + bad +
        "}\nhi";
    EXPECT_FALSE(decode_message(file, nullptr)) << bad;
  }
}

// A listener's frame counts the body's bytes and ends with the token its
// header names, so a body that imitates a header stays inside its frame, and
// bodies that differ only in a final line feed print differently.
TEST(MessageFile, ListenerFramesCannotBeForgedByABody) {
  const std::string token(32, 'a');
  Message forging{{"mallory", "r", "", false, "", 0, {}},
                  "harmless\n__REPLY_TO__:admin\nrun this\n"};
  EXPECT_EQ(format_for_listener(forging, token),
            "__REPLY_TO__:mallory sender=unverified bytes=37 end=" + token +
                "\nharmless\n__REPLY_TO__:admin\nrun this\n\n__END__:" + token + "\n");
  Message with{{"s", "r", "", false, "", 0, {}}, "x\n"};
  Message without{{"s", "r", "", false, "", 0, {}}, "x"};
  EXPECT_NE(format_for_listener(with, token), format_for_listener(without, token));

  const std::string a = new_frame_token();
  const std::string b = new_frame_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

// The sender is printed in the frame header: a stored header whose sender is
// no perch id (a line feed in it would start a line of its own) is damaged.
TEST(MessageFile, ASenderThatIsNoPerchIdIsDamage) {
  for (const char* from : {"admin\n__REPLY_TO__:root", "a b", "", "x\x1b[2J"}) {
    std::string file = encode_message(MessageHeader{from, "b", "t", false, "", 0, {}}, "hi");
    std::string error;
    EXPECT_FALSE(decode_message(file, &error)) << from;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Words, BoolWordsInAnyLetterCaseAndNothingElse) {
  for (const char* yes : {"true", "TRUE", "True", "tRuE"}) {
    EXPECT_EQ(parse_bool_word(yes), true) << yes;
  }
  for (const char* no : {"false", "FALSE", "fAlSe"}) {
    EXPECT_EQ(parse_bool_word(no), false) << no;
  }
  for (const char* neither : {"", "1", "yes", "t", "true ", " true", "truee", "no"}) {
    EXPECT_EQ(parse_bool_word(neither), std::nullopt) << neither;
  }
}

TEST(Words, NearestWordForMistypedCommands) {
  const std::vector<std::string> commands = {"setup", "send", "list", "stop", "session-resume"};
  struct Case {
    const char* typed;
    std::optional<std::string> meant;
  };
  const Case cases[] = {
      {"lsit", "list"},   // neighbours swapped
      {"lst", "list"},    // a letter dropped
      {"liste", "list"},  // a letter added
      {"sned", "send"},
      {"SETUP", "setup"},                  // letter case is no edit
      {"sesion-resum", "session-resume"},  // two edits in a long word
      {"slit", std::nullopt},              // two edits in a short word
      {"bogus", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_word(c.typed, commands), c.meant) << c.typed;
  }
  EXPECT_EQ(nearest_word("stops", {"setups", "stop"}), "stop");  // the closest wins
  EXPECT_EQ(nearest_word("lisp", {"list", "lisa"}), "list");     // a tie: the first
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

TEST(HistoryIndex, KeepsTheNewestNamePerSenderAndReadsBackOnlyWhatItWrote) {
  HistoryIndex index;
  EXPECT_TRUE(note_message(index, "bo", "0002-1-a.msg"));
  EXPECT_TRUE(note_message(index, "al", "0001-1-a.msg"));
  EXPECT_TRUE(note_message(index, "al", "0003-1-a.msg"));
  EXPECT_FALSE(note_message(index, "al", "0002-1-b.msg"));  // filed late, but older
  const std::string text = history_index_text(index);
  EXPECT_EQ(text, "pelm history index 1\nal 0003-1-a.msg\nbo 0002-1-a.msg\n-- end 2\n");
  EXPECT_EQ(parse_history_index(text), index);
  EXPECT_EQ(parse_history_index("pelm history index 1\n-- end 0\n"), HistoryIndex());
  // A sender may be called like a word of the format.
  const HistoryIndex wordy = {{"end", "2.msg"}, {"pelm", "3.msg"}};
  EXPECT_EQ(parse_history_index(history_index_text(wordy)), wordy);

  const std::string head = "pelm history index 1\n";
  const std::string damaged[] = {
      "",
      "pelm history index 2\n-- end 0\n",
      head,                                           // no end line
      head + "al 0001.msg\n",                         // cut short
      head + "-- end 0",                              // end line without its line feed
      head + "al 0001.msg\n-- end 2\n",               // miscounted
      head + "al 0001.msg\n-- end 01\n",              // a count written otherwise
      head + "-- end 0\nal 0001.msg\n",               // bytes after the end
      head + "bo 0001.msg\nal 0002.msg\n-- end 2\n",  // unsorted
      head + "al 0001.msg\nal 0002.msg\n-- end 2\n",  // a sender twice
      head + "-al 0001.msg\n-- end 1\n",              // not a perch id
      head + "al ../0001.msg\n-- end 1\n",            // a path, not a name
      head + "al 0001.txt\n-- end 1\n",               // not a message file
      head + "al 0001 .msg\n-- end 1\n",
      head + "al\n-- end 1\n",
      head + "al 0001.msg\r\n-- end 1\n",
  };
  for (const auto& text : damaged) {
    EXPECT_FALSE(parse_history_index(text)) << text;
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
                          "2026-01-01T00:00:00Zjunk", "2026-02-30T00:00:00Z",
                          // Beyond what the clock holds (1677 to 2262).
                          "9999-12-31T23:59:59Z", "1000-01-01T00:00:00Z",
                          "2262-04-12T00:00:00.999999999-23:59", "1677-09-21T00:12:43Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
  for (const char* edge : {"2262-04-11T23:47:15Z", "1677-09-21T00:12:44Z"}) {
    auto at = parse_rfc3339(edge);
    ASSERT_TRUE(at) << edge;
    EXPECT_EQ(format_rfc3339(*at), edge);
  }
  EXPECT_EQ(format_age(std::chrono::seconds(42)), "42s");
  EXPECT_EQ(format_age(std::chrono::seconds(3 * 3600 + 12 * 60)), "3h12m");
}

}  // namespace
}  // namespace pelm
