#pragma once

// What a process tells its watchdog (leftovers_watchdog_posix.cpp,
// leftovers_watchdog_win32.cpp) over the pipe between them: one message per
// process group and per directory made or removed. Each is a kind, a number
// (a group's leader, a directory's id) and bytes (a directory's path in the
// system's own form).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Takes every whole message from the front of `pending`, leaving the start
// of one not yet whole.
std::vector<WatchMessage> take_watch_messages(std::string& pending);

}  // namespace platform::detail
