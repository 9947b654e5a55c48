#pragma once

// The message store: storing messages in a perch, listing and reading them.
//
// A sender writes the whole message to tmp/<name>.part (a new file; synced
// to disk, with the inbox after the rename, under PELM_DURABLE=1), then
// renames it to inbox/<name>.msg: a reader never sees a partial message,
// and a sender killed mid-write leaves at most a .part file, which nobody
// reads. Names start with the sending time in nanoseconds, so sorting names
// sorts messages by time; the pid and a random part keep concurrent senders
// apart.
//
// A listener claims a message by renaming it from inbox/ to claimed/ (only
// one rename can win), prints it, and then moves it to read/.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"
#include "paths.hpp"

namespace pelm {

// A fresh, unique message file name ("<ns>-<pid>-<random>.msg").
std::string new_message_name();

// Stores a message for `perch` and returns its file name. Throws Failure,
// with "NO_PERCH:ID" when the perch was removed meanwhile (then nothing is
// stored). Once it returns, the message waits in a registered perch.
std::string store_message(const PerchPaths& perch, MessageHeader header, std::string_view body);

// Names of the *.msg files in `dir`, oldest first: all of them, or the
// oldest `limit` (found in one pass, holding no more than `limit` names).
// Throws Failure when `dir` cannot be listed.
std::vector<std::string> message_names(const fs::path& dir, std::size_t limit = SIZE_MAX);

// The same for the newest `limit`, oldest first.
std::vector<std::string> newest_message_names(const fs::path& dir, std::size_t limit);

// Reads the message file `path` whole, but no more than the largest file
// pelm writes. Nothing when it is gone, or damaged: then `damage` says why
// (larger than any message, a link or another user's file, malformed).
// Throws Failure when it cannot be read.
std::optional<Message> read_message(const fs::path& path, std::string* damage);

// Reads only the header line of a message file: nothing when the file is
// gone or damaged. Throws Failure when it cannot be read.
std::optional<MessageHeader> load_header(const fs::path& path);

// Deletes *.part files in tmp/ older than an hour (left by killed senders),
// and the perch's temporary files of an atomic replace (info.json.tmp-*,
// ready.tmp-*, history.idx.tmp-*, stop-request.tmp-*) as old.
void sweep_stale_parts(const PerchPaths& perch);

}  // namespace pelm
