#include "paths.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "platform/home_dir.hpp"

namespace pelm {

std::optional<fs::path> user_home() {
  return platform::home_dir();
}

fs::path data_dir() {
  const char* vesk = std::getenv("VESK_HOME");
  if (vesk != nullptr && *vesk != '\0') {
    // Environment values are UTF-8 (the Windows programs run with UTF-8 as
    // their code page); as char8_t the path takes them as UTF-8 everywhere.
    std::string_view utf8(vesk);
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  }
  if (auto home = user_home()) {
    return *home / ".vesk";
  }
  throw Failure(kExitFailure, "pelm: cannot find the data directory: set VESK_HOME or HOME");
}

fs::path pelmery_dir() {
  return data_dir() / "pelmery";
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

PerchPaths::PerchPaths(const fs::path& pelmery, std::string_view perch_id)
    : id(perch_id),
      dir(pelmery / id),
      ready(dir / "ready"),
      info(dir / "info.json"),
      inbox(dir / "inbox"),
      tmp(dir / "tmp"),
      claimed(dir / "claimed"),
      read(dir / "read"),
      corrupt(dir / "corrupt"),
      lock(dir / "listener.lock"),
      stop_request(dir / "stop-request"),
      notes(dir / "psyche.md") {}

}  // namespace pelm
