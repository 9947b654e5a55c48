// Files on Windows. New files and directories take the ACL inherited from
// their parent, which under the user's profile is already private to the
// user: no permissions are set here.

#include <windows.h>

#include <algorithm>

#include "open_entry_win32.hpp"
#include "platform/files.hpp"
#include "utf16_win32.hpp"

namespace platform {
namespace {

std::string display(const std::filesystem::path& path) {
  return win32::narrow(path.native());
}

SysError refused(const std::filesystem::path& path, const std::string& why) {
  return SysError::custom(ErrorKind::InvalidData, display(path) + " " + why);
}

// The attributes of the entry itself (a link is not followed), or the error.
Result<DWORD> entry_attributes(const std::filesystem::path& path) {
  // For a link this gives the link's own attributes, which is what lets the callers recognise one.
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    return SysError::last_os_error().with_context(display(path));
  }
  return attrs;
}

}  // namespace

Status check_private_dir(const std::filesystem::path& dir) {
  auto attrs = entry_attributes(dir);
  if (!attrs) {
    return attrs.error();
  }
  // This test comes first because a link to a directory carries the directory attribute too and
  // would pass the next one.
  if (attrs.value() & FILE_ATTRIBUTE_REPARSE_POINT) {
    return refused(dir, "is a link");
  }
  if (!(attrs.value() & FILE_ATTRIBUTE_DIRECTORY)) {
    return refused(dir, "is not a directory");
  }
  return ok_status();
}

Result<std::filesystem::file_type> private_entry_type(const std::filesystem::path& path) {
  auto attrs = entry_attributes(path);
  if (!attrs) {
    return attrs.error();
  }
  if (attrs.value() & FILE_ATTRIBUTE_REPARSE_POINT) {
    return refused(path, "is a link");
  }
  // Whatever is neither a link nor a directory is reported as regular; no other type is told apart
  // here.
  return (attrs.value() & FILE_ATTRIBUTE_DIRECTORY) ? std::filesystem::file_type::directory
                                                    : std::filesystem::file_type::regular;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  auto opened = win32::open_regular_no_follow(path, GENERIC_READ, OPEN_EXISTING);
  if (!opened) {
    return opened.error();
  }
  HANDLE h = opened.value();
  std::string bytes;
  char buf[65536];
  while (bytes.size() < limit) {
    // The minimum is taken as size_t before narrowing to DWORD: a limit of 4294967296 cast
    // directly would become 0, and the empty read would look like the end of the file.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, limit - bytes.size()));
    DWORD got = 0;
    if (!ReadFile(h, buf, want, &got, nullptr)) {
      // The error is taken before CloseHandle, which may change the thread's last error.
      SysError err = SysError::last_os_error().with_context(display(path));
      CloseHandle(h);
      return err;
    }
    if (got == 0) {
      break;
    }
    bytes.append(buf, got);
  }
  CloseHandle(h);
  return bytes;
}

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) {
    return ok_status();
  }
  DWORD attrs = GetFileAttributesW(dir.c_str());
  // Any failed lookup, not just a missing entry, goes on to the creation below, which then reports
  // the real error. A link to a directory counts as a directory here, although check_private_dir
  // refuses it.
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      return ok_status();
    }
    return SysError::from_os(ERROR_DIRECTORY).with_context(display(dir));
  }
  auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    auto made = create_private_dirs(parent);
    if (!made) {
      return made;
    }
  }
  // Another process may have made the directory since the lookup, so ERROR_ALREADY_EXISTS is
  // accepted.
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return SysError::last_os_error().with_context(display(dir));
  }
  return ok_status();
}

Status create_private_dir(const std::filesystem::path& dir) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) {
    return ok_status();
  }
  DWORD code = GetLastError();
  if (code != ERROR_ALREADY_EXISTS) {
    return SysError::from_os(static_cast<int>(code)).with_context(display(dir));
  }
  auto attrs = entry_attributes(dir);
  // Only a plain file gets ERROR_DIRECTORY. A link goes on to check_private_dir and is refused
  // there as a link; a failed lookup also goes on, and is repeated and reported there.
  if (attrs && !(attrs.value() & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return SysError::from_os(ERROR_DIRECTORY).with_context(display(dir));
  }
  return check_private_dir(dir);
}

Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes,
                              Durability durability) {
  // CREATE_NEW fails if the path exists, so the cleanup below deletes only a file made here. The
  // share mode of 0 keeps others from opening it until the handle is closed.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return SysError::last_os_error().with_context(display(path));
  }
  auto fail = [&](const SysError& err) -> Status {
    // The handle must be closed first: it shares nothing, so deleting the file while it is open
    // would fail.
    CloseHandle(h);
    DeleteFileW(path.c_str());
    return err.with_context(display(path));
  };
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // WriteFile counts in a DWORD, so large content goes in pieces of at most 1 GiB: 2.5 GiB takes
    // writes of 1, 1 and 0.5 GiB if each is complete. A short write just leaves more for the next
    // round.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, rest.data(), chunk, &written, nullptr)) {
      return fail(SysError::last_os_error());
    }
    rest.remove_prefix(written);
  }
  // Flushing comes before the close because it needs the open handle, and a failure still removes
  // the file.
  if (durability == Durability::Synced && !FlushFileBuffers(h)) {
    return fail(SysError::last_os_error());
  }
  if (!CloseHandle(h)) {
    SysError err = SysError::last_os_error();
    DeleteFileW(path.c_str());
    return err.with_context(display(path));
  }
  return ok_status();
}

Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A reader that has `to` open without FILE_SHARE_DELETE (the C runtime's
  // fopen, for one) makes the replacement fail for as long as it reads;
  // such short conflicts are waited out, for a bounded time.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return ok_status();
    }
    DWORD code = GetLastError();
    bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    // Attempts 0 to 100 make at most 101 tries with 100 sleeps of 10 ms between them, so a lasting
    // conflict fails after about a second or a little more. Other errors, or a source that has
    // vanished, end the loop at once.
    if (!busy || attempt >= 100 || GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (busy && GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) {
        code = ERROR_FILE_NOT_FOUND;  // another process took `from` first
      }
      return SysError::from_os(static_cast<int>(code))
          .with_context(display(from) + " -> " + display(to));
    }
    Sleep(10);
  }
}

// Exists so that write_file_atomic can make the same calls on both platforms.
Status sync_dir(const std::filesystem::path&) {
  // rename_replace returns only once the rename is on disk
  // (MOVEFILE_WRITE_THROUGH); a directory cannot be flushed on its own.
  return ok_status();
}

}  // namespace platform
