#pragma once

// Perch ids name directories, so only a safe subset is accepted (the rules
// as users read them: kIdRules in grammar.cpp). Windows drops a trailing dot,
// hence no id ends with one.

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
