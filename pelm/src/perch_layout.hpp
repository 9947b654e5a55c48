#pragma once

// The shape a perch's folder must have before pelm lists it or takes it
// back: beyond being private (perch_problem()), every entry of
// its layout is of its own type, and a folder that a clean-up moved out of
// the pelmery holds nothing else that could carry pelm outside the store.

#include <optional>
#include <string>

#include "paths.hpp"

namespace pelm {

// Why the perch's folder or an entry of its layout is not private (a link,
// another user's, writable by group or others), or nothing. Missing entries
// are fine, and so is one of the wrong type (using it fails).
std::optional<std::string> perch_problem(const PerchPaths& perch);

// Why the perch breaks its layout's rules: a folder or an entry of it that
// is not private (a link, another user's, writable by group or others), or
// an entry of the wrong type (a file where a folder belongs, a FIFO or a
// folder in place of a record). Nothing when it is sound; missing entries
// are fine.
std::optional<std::string> layout_problem(const PerchPaths& perch);

// The same for a perch folder that a clean-up moved out of the pelmery
// (`trash`), and for every entry of it and of its inbox/ and claimed/ (the
// messages that a sweep would move or count): each must be private, a known
// entry of its own type and a message a regular file. Nothing when it may be
// taken back as it is.
std::optional<std::string> leftover_problem(const PerchPaths& trash);

// True when layout_problem() finds nothing; else false, with a warning
// ("skipping perch ID: WHY"): what a listing does with each perch.
bool listable(const PerchPaths& perch);

}  // namespace pelm
