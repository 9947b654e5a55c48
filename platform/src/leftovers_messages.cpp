#include "leftovers_messages.hpp"

#include <cstring>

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

}  // namespace platform::detail
