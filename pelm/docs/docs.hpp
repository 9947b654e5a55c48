#pragma once

// Documents made from pelm's grammar table at build time, so that they
// cannot disagree with the program: the manual page and the bash completion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelm::docs {

// The date a manual page shows: the day (UTC, YYYY-MM-DD) of
// `source_date_epoch` (seconds, the SOURCE_DATE_EPOCH of reproducible
// builds) when given, else the version, so that the same sources always
// make the same page.
std::string page_date(std::string_view version, std::optional<std::int64_t> source_date_epoch);

// pelm(1) in roff (man macros), for the given version and date.
std::string man_page(std::string_view version, std::string_view date);

// A bash completion script for pelm: commands, each command's options, and
// perch ids from the data directory where a command takes one.
std::string completion_script();

}  // namespace pelm::docs
