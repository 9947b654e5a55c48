/*
 * Turns notices about process groups and directories into byte messages and sends them down the
 * one pipe this process shares. Senders encode and write under the link's mutex, so messages never
 * interleave; the reader appends what arrives to a buffer and takes whole messages off its front.
 * While the link has no pipe, a send does nothing.
 */
#include "leftovers_messages.hpp"

#include <cstring>
#include <filesystem>
#include <utility>

#include "leftovers_os.hpp"

namespace platform::detail {

namespace {

constexpr std::size_t kHeader = 1 + sizeof(std::uint64_t) + sizeof(std::uint32_t);

}  // namespace

std::string encode_watch_message(char kind, std::uint64_t number, std::string_view bytes) {
  std::string message(kHeader, '\0');
  const auto size = static_cast<std::uint32_t>(bytes.size());
  message[0] = kind;
  std::memcpy(&message[1], &number, sizeof number);
  std::memcpy(&message[1 + sizeof number], &size, sizeof size);
  message.append(bytes);
  return message;
}

std::vector<WatchMessage> take_watch_messages(std::string& pending) {
  std::vector<WatchMessage> taken;
  std::size_t at = 0;
  // The header is 13 bytes (1 + 8 + 4), so a 5-byte path makes an 18-byte message; with 20 bytes
  // pending, one message is taken and 2 bytes stay. `at` only moves past whole messages, so the
  // subtraction cannot wrap.
  while (pending.size() - at >= kHeader) {
    std::uint64_t number = 0;
    std::uint32_t size = 0;
    std::memcpy(&number, &pending[at + 1], sizeof number);
    std::memcpy(&size, &pending[at + 1 + sizeof number], sizeof size);
    if (pending.size() - at - kHeader < size) {
      break;
    }
    taken.push_back({pending[at], number, pending.substr(at + kHeader, size)});
    at += kHeader + size;
  }
  pending.erase(0, at);
  return taken;
}

WatchLink& watch_link() {
  static WatchLink* l = new WatchLink;  // used until the process ends
  return *l;
}

void send_watch_message(char kind, std::uint64_t number, std::string_view bytes) {
  WatchLink& l = watch_link();
  std::lock_guard lock(l.mutex);
  if (l.pipe && !l.pipe->write_all(encode_watch_message(kind, number, bytes))) {
    l.pipe.reset();
  }
}

std::filesystem::path watched_dir(std::string_view bytes) {
  std::filesystem::path::string_type path(bytes.size() / sizeof(std::filesystem::path::value_type),
                                          std::filesystem::path::value_type{});
  // Copied bytewise because the message bytes need not be aligned for wider path units; a trailing
  // partial unit is dropped.
  bytes.copy(reinterpret_cast<char*>(path.data()),
             path.size() * sizeof(std::filesystem::path::value_type));
  return path;
}

void watchdog_note_dir(std::uint64_t id, const std::filesystem::path& dir) {
  // The path's own units, whatever their size: the watchdog reads them back.
  const std::filesystem::path::string_type& path = dir.native();
  send_watch_message(kWatchDir, id,
                     std::string_view(reinterpret_cast<const char*>(path.data()),
                                      path.size() * sizeof(std::filesystem::path::value_type)));
}

void watchdog_forget_dir(std::uint64_t id) {
  send_watch_message(kWatchDirGone, id);
}

std::optional<WatchdogToAwait> close_watch_link() {
  WatchLink& l = watch_link();
  std::lock_guard lock(l.mutex);
  if (!l.watchdog) {
    return std::nullopt;
  }
  // Must be read before the reset: a watchdog without a pipe means an earlier write failed, and
  // the callers then report false.
  const bool listened = l.pipe.has_value();
  l.pipe.reset();
  return WatchdogToAwait{*std::exchange(l.watchdog, std::nullopt), listened};
}

}  // namespace platform::detail
