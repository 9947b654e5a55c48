/*
 * Replaces a file's content in one step: the bytes go to a temporary file beside the target, which
 * is then renamed over it, so a failed write leaves the old content in place.
 */
#include <atomic>
#include <random>
#include <system_error>

#include "platform/files.hpp"
#include "platform/process_control.hpp"

namespace platform {

Status check_private_entry(const std::filesystem::path& path) {
  auto type = private_entry_type(path);
  if (!type) {
    return type.error();
  }
  return ok_status();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         Durability durability) {
  static std::atomic<unsigned> counter{0};
  static const unsigned long long salt = std::random_device{}();
  // Process id, salt and counter keep concurrent writers' names apart.
  auto tmp = path;
  tmp += ".tmp-" + std::to_string(current_pid()) + "-" + std::to_string(salt % 1000000) + "-" +
         std::to_string(counter.fetch_add(1));
  auto written = write_new_private_file(tmp, bytes, durability);
  if (!written) {
    return written;
  }
  auto renamed = rename_replace(tmp, path);
  if (!renamed) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return renamed;
  }
  if (durability != Durability::Synced) {
    return ok_status();
  }
  // A bare name such as notes.txt has no parent path, so the current directory is synced.
  return sync_dir(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

}  // namespace platform
