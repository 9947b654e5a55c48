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
// owner-only. An existing directory is no error.
Status create_private_dirs(const std::filesystem::path& dir);

// Creates the one directory `dir`, owner-only; its parent must exist
// (NotFound otherwise), so a directory that another process removed is never
// brought back. An existing directory is no error.
Status create_private_dir(const std::filesystem::path& dir);

// Reads the file `path`: all of it, or its first `limit` bytes. A read that
// fails part way fails as a whole (never a shorter text); a missing file is
// a NotFound error.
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
