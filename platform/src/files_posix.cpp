/*
 * Creates, checks, reads, writes and renames private files and directories through POSIX calls.
 * Entry checks use lstat, so they judge the entry itself and not what a link points to, and leave
 * the verdict on its privacy to detail::private_problem. Writing refuses an existing path and
 * removes its own file on failure. For a replacement that survives a crash the order is write,
 * fsync, rename, then sync_dir on the parent.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io_posix.hpp"
#include "platform/files.hpp"
#include "private_entry_posix.hpp"

namespace platform {
namespace {

Status close_checked(int fd) {
  // EINTR counts as success: on Linux the descriptor is already released by then, and closing
  // again could hit one that another thread has just been given.
  if (::close(fd) != 0 && errno != EINTR) {
    return SysError::last_os_error();
  }
  return ok_status();
}

Status fsync_retry(int fd) {
  if (detail::retry_eintr([&] { return ::fsync(fd); }) != 0) {
    return SysError::last_os_error();
  }
  return ok_status();
}

}  // namespace

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) {
    return ok_status();
  }
  struct stat st {};
  // stat follows links, so a link to a directory is accepted here, unlike the lstat checks below.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return ok_status();
    }
    return SysError::from_os(ENOTDIR).with_context(dir.string());
  }
  auto parent = dir.parent_path();
  // Missing parents are made first, outermost first. The root is its own parent, so comparing with
  // dir ends the recursion there.
  if (!parent.empty() && parent != dir) {
    auto made = create_private_dirs(parent);
    if (!made) {
      return made;
    }
  }
  // Another process may create the directory between the stat and this call, so EEXIST is no
  // failure.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return SysError::last_os_error().with_context(dir.string());
  }
  return ok_status();
}

Status create_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    return ok_status();
  }
  int err = errno;
  if (err != EEXIST) {
    return SysError::from_os(err).with_context(dir.string());
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return SysError::last_os_error().with_context(dir.string());
  }
  // A plain file gives ENOTDIR, while a link goes on to check_private_dir, where private_problem
  // judges it.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return SysError::from_os(ENOTDIR).with_context(dir.string());
  }
  return check_private_dir(dir);
}

Status check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return SysError::last_os_error().with_context(dir.string());
  }
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return detail::refused(dir, "is not a directory");
  }
  if (auto problem = detail::private_problem(st)) {
    return detail::refused(dir, *problem);
  }
  return ok_status();
}

Result<std::filesystem::file_type> private_entry_type(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return SysError::last_os_error().with_context(path.string());
  }
  if (auto problem = detail::private_problem(st)) {
    return detail::refused(path, *problem);
  }
  using std::filesystem::file_type;
  return S_ISDIR(st.st_mode)    ? file_type::directory
         : S_ISREG(st.st_mode)  ? file_type::regular
         : S_ISFIFO(st.st_mode) ? file_type::fifo
                                : file_type::unknown;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: a FIFO put in the file's place must not hold the open.
  auto opened = detail::open_private(path, O_RDONLY | O_NONBLOCK, S_IFREG);
  if (!opened) {
    return opened.error();
  }
  const int fd = opened.value();
  std::string data;
  char buf[65536];
  while (data.size() < limit) {
    // Never asks for more than the limit leaves: with a limit of 100000, a full first read of
    // 65536 is followed by a request for 34464. A longer file is cut at the limit without an
    // error.
    std::size_t want = std::min(sizeof buf, limit - data.size());
    auto n = detail::read_some(fd, std::span<char>(buf, want));
    if (!n) {
      ::close(fd);
      return n.error().with_context(path.string());
    }
    if (n.value() == 0) {
      break;
    }
    data.append(buf, n.value());
  }
  ::close(fd);  // read-only: a failing close loses nothing
  return data;
}

Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes,
                              Durability durability) {
  // O_EXCL fails on anything already at the path, even a dangling link, so the unlinks below are
  // reached only after this call has created the file.
  const int fd = detail::retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
  if (fd < 0) {
    return SysError::last_os_error().with_context(path.string());
  }
  auto fail = [&](const SysError& err) -> Status {
    ::close(fd);
    ::unlink(path.c_str());
    return err.with_context(path.string());
  };
  if (auto written = detail::write_all(fd, bytes); !written) {
    return fail(written.error());
  }
  // The data must be on disk before the caller renames the file, or a crash could leave the new
  // name with missing content.
  if (durability == Durability::Synced) {
    auto synced = fsync_retry(fd);
    if (!synced) {
      return fail(synced.error());
    }
  }
  auto closed = close_checked(fd);
  if (!closed) {
    ::unlink(path.c_str());
    return closed.error().with_context(path.string());
  }
  return ok_status();
}

// Both paths must be on one file system; across two, rename fails with EXDEV and nothing is
// copied.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return SysError::last_os_error().with_context(from.string() + " -> " + to.string());
  }
  return ok_status();
}

Status sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return SysError::last_os_error().with_context(dir.string());
  }
  // The result already holds the errno of a failed fsync, so the close after it cannot overwrite
  // it.
  auto synced = fsync_retry(fd);
  ::close(fd);
  if (!synced) {
    // Some file systems cannot sync directories; that is not a failure of ours.
    if (synced.error().os_code() == EINVAL || synced.error().os_code() == EROFS) {
      return ok_status();
    }
    return synced.error().with_context(dir.string());
  }
  return ok_status();
}

}  // namespace platform
