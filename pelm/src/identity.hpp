#pragma once

// Which perch the caller is. In order: the id given on the command line; the
// perch whose record carries the caller's PELM_SESSION_ID (a normal perch
// before a worker perch, then the most recently started); the live
// registry's last_used when it names a registered perch. A perch that merely
// exists never stands in for the caller. The session's perch is looked for
// among those the session index lists (session_index.hpp) first: when one of
// them still carries the session, records other tools wrote for it are not
// read; else every record is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths.hpp"

namespace pelm {

// The caller's perch from the session or the live registry, or nothing.
std::optional<std::string> find_caller(const fs::path& pelmery);

// `explicit_id` when given, else find_caller(). Throws Failure (status 1)
// with "Could not determine your perch" and `hint` when neither works.
std::string resolve_caller(const fs::path& pelmery, const std::optional<std::string>& explicit_id,
                           std::string_view hint);

// The registered perches whose record names `session_id`, normal perches
// first, then newest first.
std::vector<std::string> perches_of_session(const fs::path& pelmery, std::string_view session_id);

}  // namespace pelm
