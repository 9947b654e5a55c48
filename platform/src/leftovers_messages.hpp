#pragma once

// What a process tells its watchdog (leftovers_watchdog_posix.cpp,
// leftovers_watchdog_win32.cpp) over the pipe between them: one message per
// process group and per directory made or removed. Each is a kind, a number
// (a group's leader, a directory's id) and bytes (a directory's path in the
// system's own form). Both also share this process's end of the pipe.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "process_os.hpp"

namespace platform::detail {

constexpr char kWatchGroup = 'G';
constexpr char kWatchDir = 'D';
constexpr char kWatchDirGone = 'd';

struct WatchMessage {
  char kind;
  std::uint64_t number;
  std::string bytes;
};

std::string encode_watch_message(char kind, std::uint64_t number, std::string_view bytes = {});

// A directory's path from the bytes of its message (the system's own form,
// as watchdog_note_dir() sends it).
std::filesystem::path watched_dir(std::string_view bytes);

// Takes every whole message from the front of `pending`, leaving the start
// of one not yet whole.
std::vector<WatchMessage> take_watch_messages(std::string& pending);

// This process's end of the link to its watchdog.
struct WatchLink {
  std::mutex mutex;
  std::optional<PipeWriter> pipe;     // none: no watchdog (or it died)
  std::optional<OsProcess> watchdog;  // started and not yet waited for
};

WatchLink& watch_link();

// Sends one message while the watchdog listens; one that is gone is
// forgotten (what it would have done is done at the end, here).
void send_watch_message(char kind, std::uint64_t number, std::string_view bytes = {});

// Closes this process's end of the pipe, which tells the watchdog to do its
// work: the watchdog to wait for, once, with whether it still listened; none
// when none was started (or it was already handed its end).
struct WatchdogToAwait {
  OsProcess watchdog;
  bool listened;
};
std::optional<WatchdogToAwait> close_watch_link();

}  // namespace platform::detail
