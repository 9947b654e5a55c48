/*
 * Turns the map of latest messages per sender into text and back, and fills it from message
 * headers when no sound file exists. Writing goes through history_index_text; loading goes through
 * parse_history_index, which accepts a text whole or not at all, so a caller gets a complete index
 * or none. Both a scan and the listener's updates go through note_message, so the order in which
 * messages are noted does not matter.
 */
#include "history_index.hpp"

#include <charconv>

#include "failure.hpp"
#include "message_store.hpp"
#include "paths.hpp"
#include "perch_id.hpp"
#include "platform/files.hpp"
#include "settings.hpp"

namespace pelm {
namespace {

constexpr std::string_view kFirstLine = "pelm history index 1";
// No perch id starts with "-", so no sender line can pass for the end line.
constexpr std::string_view kEndWord = "-- end ";
constexpr std::size_t kMaxNameBytes = 255;
// Far more than any index holds (about 100 bytes per sender); a longer file
// reads as cut short, that is damaged.
constexpr std::size_t kMaxIndexBytes = 32u * 1024u * 1024u;

// The next line of `text` (without its line feed), or nothing when no line
// feed is left.
std::optional<std::string_view> next_line(std::string_view& text) {
  // A rest without a line feed is not returned as a line, so even a trailer that lost only its
  // final line feed counts as cut short.
  auto nl = text.find('\n');
  if (nl == std::string_view::npos) {
    return std::nullopt;
  }
  auto line = text.substr(0, nl);
  text.remove_prefix(nl + 1);
  return line;
}

}  // namespace

bool indexable_message_name(std::string_view name) {
  if (name.size() <= 4 || name.size() > kMaxNameBytes || !name.ends_with(".msg") ||
      name.front() == '.') {
    return false;
  }
  // The bytes are taken as unsigned: with a signed char, bytes from 0x80 up would be negative and
  // fail the test against 0x20.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ' ') {
      return false;
    }
  }
  return true;
}

bool note_message(HistoryIndex& index, std::string_view sender, std::string_view name) {
  auto it = index.find(sender);
  if (it == index.end()) {
    index.emplace(std::string(sender), std::string(name));
    return true;
  }
  // Byte order decides. An equal or older name returns false, which spares before_filing a rewrite
  // of the file.
  if (it->second < name) {
    it->second = std::string(name);
    return true;
  }
  return false;
}

std::string history_index_text(const HistoryIndex& index) {
  std::string text(kFirstLine);
  text += '\n';
  // The map's own order is the strictly rising sender order the parser demands; an empty map gives
  // the first line and "-- end 0".
  for (const auto& [sender, name] : index) {
    text += sender;
    text += ' ';
    text += name;
    text += '\n';
  }
  text += kEndWord;
  text += std::to_string(index.size());
  text += '\n';
  return text;
}

std::optional<HistoryIndex> parse_history_index(std::string_view text) {
  auto first = next_line(text);
  if (!first || *first != kFirstLine) {
    return std::nullopt;
  }
  HistoryIndex index;
  for (;;) {
    auto line = next_line(text);
    if (!line) {
      return std::nullopt;  // cut short before its trailer
    }
    if (line->starts_with(kEndWord)) {
      auto count = line->substr(kEndWord.size());
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
      // With two entries read, "2" passes, while "02", "2x", "3" or further text after the trailer
      // does not.
      bool canonical = !count.empty() && (count == "0" || count.front() != '0');
      if (ec != std::errc() || end != count.data() + count.size() || !canonical ||
          n != index.size() || !text.empty()) {
        return std::nullopt;
      }
      return index;
    }
    auto space = line->find(' ');
    if (space == std::string_view::npos) {
      return std::nullopt;
    }
    auto sender = line->substr(0, space);
    auto name = line->substr(space + 1);
    if (!is_valid_id(sender) || !indexable_message_name(name) ||
        (!index.empty() && !(index.rbegin()->first < sender))) {
      return std::nullopt;  // unsorted, or a sender twice
    }
    // The check above puts this sender after all others, so the end is the right hint.
    index.emplace_hint(index.end(), std::string(sender), std::string(name));
  }
}

std::optional<HistoryIndex> load_history_index(const PerchPaths& perch) {
  auto text = platform::read_file(perch.history_index, kMaxIndexBytes);
  if (!text) {
    auto kind = text.error().kind();
    if (kind == platform::ErrorKind::NotFound || kind == platform::ErrorKind::InvalidData) {
      return std::nullopt;  // missing, or a link or another user's file: damaged
    }
    // Other errors must not pass for damage, which would make callers rebuild the index from
    // read/.
    throw Failure(kExitFailure, "pelm: cannot read " + perch.history_index.string() + ": " +
                                    text.error().display());
  }
  return parse_history_index(text.value());
}

platform::Status write_history_index(const PerchPaths& perch, const HistoryIndex& index) {
  return platform::write_file_atomic(perch.history_index, history_index_text(index),
                                     write_durability());
}

HistoryIndex scan_history(const PerchPaths& perch, std::vector<std::string>* names) {
  HistoryIndex index;
  auto all = message_names(perch.read);
  for (const auto& name : all) {
    if (!indexable_message_name(name)) {
      continue;
    }
    if (auto header = load_header(perch.read / name)) {
      note_message(index, header->from, name);
    }
  }
  // Names the index skipped are handed over too, since store_rebuilt compares the full listing.
  if (names != nullptr) {
    *names = std::move(all);
  }
  return index;
}

}  // namespace pelm
