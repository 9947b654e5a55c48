#include "settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "console_lines.hpp"
#include "failure.hpp"
#include "platform/home_dir.hpp"
#include "terminal_text.hpp"
#include "text/quoted.hpp"
#include "words.hpp"

namespace pelm {

namespace {

namespace fs = std::filesystem;

// The variable's value; nothing when it is unset or empty.
std::optional<std::string_view> non_empty(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string_view(value);
}

// A path taken from the environment: paths end up in messages, so one with a
// control character (a line feed could forge a marker line) is refused.
fs::path env_path(std::string_view name, std::string_view utf8) {
  if (drives_terminal(utf8, false)) {
    throw Failure(kExitFailure, "pelm: " + std::string(name) +
                                    " holds a control character: " + text::quoted(utf8));
  }
  // Environment values are UTF-8 (the Windows programs run with UTF-8 as
  // their code page); as char8_t the path takes them as UTF-8 everywhere.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

std::optional<fs::path> user_home() {
  auto home = platform::home_dir();
  if (!home) {
    return std::nullopt;
  }
  const std::u8string utf8 = home->u8string();
  return env_path("the home directory",
                  std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

fs::path data_dir() {
  if (auto vesk = non_empty("VESK_HOME")) {
    return env_path("VESK_HOME", *vesk);
  }
  if (auto home = user_home()) {
    return *home / ".vesk";
  }
  throw Failure(kExitFailure, "pelm: cannot find the data directory: set VESK_HOME or HOME");
}

std::string session_id_from_env() {
  const char* s = std::getenv("PELM_SESSION_ID");
  return s == nullptr ? std::string() : std::string(s);
}

platform::Durability write_durability() {
  const char* s = std::getenv("PELM_DURABLE");
  return s != nullptr && std::string_view(s) == "1" ? platform::Durability::Synced
                                                    : platform::Durability::Written;
}

std::size_t history_keep_from_env() {
  auto value = non_empty("PELM_HISTORY_KEEP");
  if (!value) {
    return kDefaultHistoryKeep;
  }
  auto keep = parse_whole_number(*value, 0, kMaxHistoryKeep);
  if (!keep) {
    throw Failure(kExitUsage, "pelm: PELM_HISTORY_KEEP must be a whole number from 0 to " +
                                  std::to_string(kMaxHistoryKeep) + ", not " + shown(*value));
  }
  return *keep;
}

std::optional<std::chrono::milliseconds> scan_pause_from_env() {
  auto value = non_empty("PELM_TEST_SCAN_PAUSE_MS");
  if (!value) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::atoi(value->data()));
}

}  // namespace pelm
