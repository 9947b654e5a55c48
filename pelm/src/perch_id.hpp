#pragma once

// Perch ids name directories, so only a safe subset is accepted: 1 to 64 of
// ASCII letters, digits, '.', '_' and '-', not starting with '-' or '.', not
// ending with '.' (Windows drops a trailing dot), and not a Windows device
// name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any letter case, with or
// without an extension).

#include <optional>
#include <string>
#include <string_view>

namespace pelm {

inline constexpr std::size_t kMaxIdLength = 64;

// Why `id` is refused, or nothing when it is a valid perch id.
std::optional<std::string> id_problem(std::string_view id);

bool is_valid_id(std::string_view id);

// Throws Failure with exit status 2 and a one-line error naming `role`
// (for example "perch id") when `id` is not a valid perch id.
void require_valid_id(std::string_view id, std::string_view role = "perch id");

}  // namespace pelm
