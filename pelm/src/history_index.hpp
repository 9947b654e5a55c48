#pragma once

// The history index: for every sender, the file name of the latest message
// the perch received from it (which is what `reply` quotes in reply_to), so
// that `reply` finds its answer without reading the whole history.
//
// The file <perch>/history.idx is plain text:
//
//   pelm history index 1\n
//   <sender> <file name>\n        one line per sender, sorted by sender
//   -- end <number of senders>\n
//
// Only the listener keeps it, and it writes a new index (atomically, by
// rename) before it files the messages the new index names in read/, so the
// index on disk always covers read/: an entry names the newest message from
// its sender there, or one newer that is still on its way (claimed/, or back
// in inbox/ after a stop). Anything else found in the file (a wrong line, a
// link, another user's file, a missing trailer) makes it damaged; it is then
// rebuilt from the headers in read/.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths.hpp"

namespace pelm {

// Sender id -> file name of its latest message.
using HistoryIndex = std::map<std::string, std::string, std::less<>>;

// Whether `name` can stand in the index: a message file name ("*.msg") of
// at most 255 bytes that holds no path separator and no control character.
bool indexable_message_name(std::string_view name);

// Notes that `name` came from `sender`: the entry becomes `name` when it is
// newer (names sort by time). True when the entry changed.
bool note_message(HistoryIndex& index, std::string_view sender, std::string_view name);

std::string history_index_text(const HistoryIndex& index);

// Reads an index; nothing when `text` is not one exactly as written by
// history_index_text (the entries must be valid ids and names, sorted, and
// counted by the trailer).
std::optional<HistoryIndex> parse_history_index(std::string_view text);

// The perch's index file; nothing when it is missing or damaged. Throws
// Failure on an I/O error.
std::optional<HistoryIndex> load_history_index(const PerchPaths& perch);

// Replaces the perch's index file in one step.
platform::Status write_history_index(const PerchPaths& perch, const HistoryIndex& index);

// The index that read/ holds, from the headers of its messages (the
// expensive way, for a missing or damaged index). `names` receives the
// message names of read/, oldest first.
HistoryIndex scan_history(const PerchPaths& perch, std::vector<std::string>* names);

}  // namespace pelm
