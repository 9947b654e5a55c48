#pragma once

// Entries of a private store on POSIX (see platform/files.hpp): opened
// without following a link in their place, and taken only when they belong to
// the effective user and nobody else can write them.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace platform::detail {

// Why an entry with this status is not private, or nothing.
std::optional<std::string> private_problem(const struct stat& st);

// The InvalidData error refusing `path` for `why`.
SysError refused(const std::filesystem::path& path, const std::string& why);

// open(2) of `path` with `flags` plus O_NOFOLLOW and O_CLOEXEC (retried on
// EINTR; `create_mode` for O_CREAT). The result must be of file type `type`
// (S_IFREG, S_IFIFO) and private; otherwise it is closed and refused.
Result<int> open_private(const std::filesystem::path& path, int flags, mode_t type,
                         mode_t create_mode = 0600);

}  // namespace platform::detail
