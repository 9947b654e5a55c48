#pragma once

// Which perches pelm registered for which session, so that finding the
// caller's perch from PELM_SESSION_ID need not read every record.
//
//   <data>/sessions/<key>.json   {"<session id>":["<perch id>",...],...}
//   <data>/sessions/.lock        held for every change of a file there
//
// <key> is the 64-bit FNV-1a hash of the session id's bytes in 16 lowercase
// hex digits; a file names several sessions only when their keys collide.
//
// What it promises: a record that pelm writes carrying session S is written
// only after its perch is listed in S's entry (registry.cpp), and the perch
// stays listed while the record carries S. A listed perch is only a
// candidate, never an answer: it may be gone, carry another session, or have
// a record another tool wrote; whoever uses the list checks each record.
// Every change runs under the lock and replaces the file atomically; readers
// take no lock. Only session ids that are valid UTF-8 are listed (a record
// stores its session as UTF-8, so no record carries any other).
//
// The folder and its files are held to the rules of the pelmery (no link
// followed, owner-only, of their own type). A file that is damaged, over
// kMaxSessionIndexBytes or of another shape, and a folder that is not
// private, are reported on standard error and taken for absent when read;
// a change replaces such a file.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths.hpp"

namespace pelm {

// The largest index file read or written: a session with some 15,000
// perches of the longest ids fills it.
inline constexpr std::size_t kMaxSessionIndexBytes = 1u << 20;

// The perches an index file's text lists for `session` (none when it lists
// none); nothing when the text is no file pelm would use (not JSON, over
// kMaxSessionIndexBytes, another shape, an id pelm refuses).
std::optional<std::vector<std::string>> session_index_listing(std::string_view text,
                                                              std::string_view session);

// <data>/sessions, beside `pelmery`.
fs::path session_index_dir(const fs::path& pelmery);

// The index file of `session` (the name its key gives).
fs::path session_index_file(const fs::path& pelmery, std::string_view session);

// The perches listed for `session`, in the order they were listed; none
// when nothing is, or when the file or the folder cannot be used (then a
// warning goes to standard error).
std::vector<std::string> listed_perches(const fs::path& pelmery, std::string_view session);

// Lists `ids` in the entry of `session` (valid perch ids; nothing for an
// empty session or one that is not UTF-8), writing only when one was not
// listed yet. The index lock is waited for up to 5 s, and not taken when
// every id is listed already. A file that cannot be used is replaced: its entry of `session` is
// then `every_perch()` (the perches whose record carries it, called before the lock is taken) and
// `ids`; the entries of colliding sessions go, and their next lookups read
// every record. Throws Failure (status 1) when the listing cannot be made.
void list_perches(const fs::path& pelmery, std::string_view session,
                  const std::vector<std::string>& ids,
                  const std::function<std::vector<std::string>()>& every_perch);

// Whether unlist_perch() drops a listing whatever the perch is, or only
// while pelmery/<id> does not exist.
enum class Unlist { Always, IfGone };

// Drops `id` from the entry of `session`; an entry left empty goes, and so
// does a file left empty. Failures are reported, not thrown: a listing left
// behind is a candidate that does not qualify.
void unlist_perch(const fs::path& pelmery, std::string_view session, const std::string& id,
                  Unlist when);

// Deletes what changes of the index killed between writing a file and
// renaming it into place left in the folder (`cleanup-session` calls it).
// Failures are reported, not thrown.
void sweep_session_index(const fs::path& pelmery);

}  // namespace pelm
