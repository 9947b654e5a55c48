#pragma once

// File-system operations with the guarantees that stored messages and
// records need: owner-only permissions, durable writes, atomic replacement.
// Owner-only means mode 0700 for directories and 0600 for files on POSIX; on
// Win32 the files inherit the user profile's ACL, which is already private.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// Creates `dir` and any missing parents; every directory created here is
// owner-only. An existing directory is no error. For directories outside a
// private store (its parents); inside it, use make_private_dir.
Status create_private_dirs(const std::filesystem::path& dir);

// A private store is ground another user may have prepared, so nothing in it
// is taken on trust. A directory or file in it is private when it is no link
// (on Win32: no reparse point) and, on POSIX, when it is owned by the
// effective user and writable by neither group nor others (on Win32 the
// user profile's inherited ACL stands in for the owner and mode checks).
// What is not private is refused with an InvalidData error naming the path
// and the reason.

// Creates the one directory `dir`, owner-only; its parent must exist
// (NotFound otherwise), so a directory that another process removed is never
// brought back. An existing private directory is no error; an existing
// entry that is no directory is an ENOTDIR error, one that is not private is
// refused.
Status create_private_dir(const std::filesystem::path& dir);

// Ok when `dir` is a private directory; NotFound when it is missing.
Status check_private_dir(const std::filesystem::path& dir);

// Ok when the entry `path`, of whatever type, is private; NotFound when it
// is missing. Looks at the entry itself, never at what a link points to.
Status check_private_entry(const std::filesystem::path& path);

// The same check, in the same single look, giving the private entry's type
// (directory, regular, fifo or unknown; on Win32 directory or regular).
Result<std::filesystem::file_type> private_entry_type(const std::filesystem::path& path);

// Reads the private regular file `path` (a link in its place is refused, not
// followed): all of it, or its first `limit` bytes. A read that fails part
// way fails as a whole (never a shorter text); a missing file is a NotFound
// error.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

// How far a write is pushed before it counts as done. Written: handed to the
// operating system (it survives the writing process, not a power loss).
// Synced: flushed to stable storage.
enum class Durability { Written, Synced };

// Creates the file `path`, which must not exist yet (AlreadyExists
// otherwise), owner-only, writes all of `bytes` and, when Synced, flushes
// them to stable storage before closing. On failure the partial file is
// removed.
Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes,
                              Durability durability = Durability::Synced);

// Renames `from` to `to` in one atomic step, replacing `to` when it exists:
// any reader sees either the old or the new file, never a mix. Both must be
// on the same volume. Fails with NotFound when `from` is gone (for example
// because another process renamed it first).
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the entries of directory `dir` (after renames into it) to stable
// storage where the platform allows it; a no-op elsewhere.
Status sync_dir(const std::filesystem::path& dir);

// Writes `bytes` to `path` atomically: a new owner-only temporary file beside
// it is written (and, when Synced, flushed with the directory after the
// rename), then renamed over `path`.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         Durability durability = Durability::Synced);

}  // namespace platform
