#include "paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "platform/home_dir.hpp"
#include "text/quoted.hpp"

namespace pelm {

namespace {

bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A path taken from the environment: paths end up in messages, so one with a
// control character (a line feed could forge a marker line) is refused.
fs::path env_path(std::string_view name, std::string_view utf8) {
  if (has_control_char(utf8)) {
    throw Failure(kExitFailure, "pelm: " + std::string(name) +
                                    " holds a control character: " + text::quoted(utf8));
  }
  // Environment values are UTF-8 (the Windows programs run with UTF-8 as
  // their code page); as char8_t the path takes them as UTF-8 everywhere.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Throws Failure when `dir` exists and is not private; false when missing.
bool private_dir_present(const fs::path& dir) {
  auto checked = platform::check_private_dir(dir);
  if (checked) {
    return true;
  }
  if (checked.error().kind() == platform::ErrorKind::NotFound) {
    return false;
  }
  refuse_store(checked.error());
}

}  // namespace

void refuse_store(const platform::SysError& why) {
  throw Failure(kExitFailure, "pelm: unsafe store refused: " + why.display());
}

std::optional<std::string> read_file(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) {
    if (bytes.error().kind() == platform::ErrorKind::NotFound) {
      return std::nullopt;
    }
    if (bytes.error().kind() == platform::ErrorKind::InvalidData) {
      refuse_store(bytes.error());
    }
    throw Failure(kExitFailure,
                  "pelm: cannot read " + path.string() + ": " + bytes.error().display());
  }
  return std::move(bytes).value();
}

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
  const char* vesk = std::getenv("VESK_HOME");
  if (vesk != nullptr && *vesk != '\0') {
    return env_path("VESK_HOME", vesk);
  }
  if (auto home = user_home()) {
    return *home / ".vesk";
  }
  throw Failure(kExitFailure, "pelm: cannot find the data directory: set VESK_HOME or HOME");
}

fs::path pelmery_dir() {
  fs::path data = data_dir();
  fs::path pelmery = data / "pelmery";
  if (private_dir_present(data)) {
    (void)private_dir_present(pelmery);
  }
  return pelmery;
}

void make_store_dir(const fs::path& dir) {
  auto made = platform::create_private_dir(dir);
  if (made) {
    return;
  }
  if (made.error().kind() == platform::ErrorKind::InvalidData) {
    refuse_store(made.error());
  }
  throw Failure(kExitFailure,
                "pelm: cannot create " + dir.string() + ": " + made.error().display());
}

void make_data_dirs(const fs::path& pelmery) {
  const fs::path data = pelmery.parent_path();
  // Above the data directory lies the user's own choice of place (a shared
  // temporary directory, say); only the data directory and below must be
  // private.
  if (data.has_parent_path()) {
    auto parents = platform::create_private_dirs(data.parent_path());
    if (!parents) {
      throw Failure(kExitFailure, "pelm: cannot create " + data.parent_path().string() + ": " +
                                      parents.error().display());
    }
  }
  make_store_dir(data);
  make_store_dir(pelmery);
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
      history_index(dir / "history.idx"),
      corrupt(dir / "corrupt"),
      lock(dir / "listener.lock"),
      stop_request(dir / "stop-request"),
      notes(dir / "psyche.md"),
      wake(dir / "wake") {}

}  // namespace pelm
