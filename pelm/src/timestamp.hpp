#pragma once

// RFC 3339 times in UTC, as stored in records and messages.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pelm {

using Clock = std::chrono::system_clock;

// "2026-01-01T00:00:00Z" (whole seconds).
std::string format_rfc3339(Clock::time_point t);

// "2026-01-01T00:00:00.123456789Z" (nanoseconds), for message headers.
std::string format_rfc3339_precise(Clock::time_point t);

// Parses "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or a
// "+hh:mm"/"-hh:mm" offset ('t' and 'z' accepted too). Nothing when malformed.
std::optional<Clock::time_point> parse_rfc3339(std::string_view text);

// The whole seconds from `t` to now (negative for a time to come), counted
// in seconds so that no time the clock holds overflows it.
std::chrono::seconds age_of(Clock::time_point t);

// "42s", "5m", "3h12m", "2d4h": a short age for listings.
std::string format_age(std::chrono::seconds age);

}  // namespace pelm
