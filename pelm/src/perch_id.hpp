#pragma once

// Perch ids name directories, so only a safe subset is accepted (the rules
// as users read them: kIdRules in grammar.cpp). Windows drops a trailing dot,
// hence no id ends with one.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelm {

inline constexpr std::size_t kMaxIdLength = 64;

// The rule's parts, for whatever else must tell ids apart (the bash
// completion offers only ids pelm accepts): the characters an id is made
// of, the device names refused as they are, and those refused with one
// digit after them.
inline constexpr std::string_view kIdChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
inline constexpr std::array<std::string_view, 4> kDeviceNames = {"CON", "PRN", "AUX", "NUL"};
inline constexpr std::array<std::string_view, 2> kNumberedDeviceNames = {"COM", "LPT"};

// Why `id` is refused, or nothing when it is a valid perch id.
std::optional<std::string> id_problem(std::string_view id);

bool is_valid_id(std::string_view id);

// Throws Failure with exit status 2 and a one-line error naming `role`
// (for example "perch id") when `id` is not a valid perch id.
void require_valid_id(std::string_view id, std::string_view role = "perch id");

}  // namespace pelm
