/*
 * Reads /proc with plain directory and file calls, keeping nothing between calls, so each result
 * is a snapshot that may be outdated once returned.
 */
#include "proc_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <span>

#include "io_posix.hpp"

namespace platform::detail {

bool each_number_in(const std::string& dir, const std::function<bool(long long)>& each) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return false;
  }
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long long n = std::strtoll(e->d_name, &end, 10);
    // Both tests are needed: "self" leaves `end` at the start of the name, and "12a" leaves it on
    // the 'a'; only a name like "123" passes.
    if (end != e->d_name && *end == '\0' && each(n)) {
      break;
    }
  }
  ::closedir(d);
  return true;
}

std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit) {
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text(limit, '\0');
  std::size_t used = 0;
  // One read may return less than asked, so this goes on until the limit, the end or an error,
  // which keeps what was already read.
  while (used < text.size()) {
    auto got = read_some(fd, std::span<char>(text.data() + used, text.size() - used));
    if (!got || got.value() == 0) {
      break;
    }
    used += got.value();
  }
  ::close(fd);
  text.resize(used);
  return text;
}

std::optional<std::string> stat_fields_after_command(long long pid) {
  auto line = read_proc_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!line) {
    return std::nullopt;
  }
  // From "7 (a) b) S 1 7" this yields " S 1 7", leading space included.
  const auto close = line->rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  return line->substr(close + 1);
}

}  // namespace platform::detail
