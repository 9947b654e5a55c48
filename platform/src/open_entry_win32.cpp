/*
 * Opens the file first and judges it afterwards through the handle, so the verdict concerns the
 * very object that is returned, even if the path is replaced meanwhile.
 */
#include "open_entry_win32.hpp"

#include <string>

#include "utf16_win32.hpp"

namespace platform::win32 {

Result<HANDLE> open_regular_no_follow(const std::filesystem::path& path, DWORD access,
                                      DWORD disposition) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target;
  // its attributes then refuse it.
  HANDLE h = CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
  if (h == INVALID_HANDLE_VALUE) {
    return SysError::last_os_error().with_context(narrow(path.native()));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    // The error is taken before CloseHandle, which may overwrite the thread's last error.
    SysError err = SysError::last_os_error().with_context(narrow(path.native()));
    CloseHandle(h);
    return err;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return SysError::custom(
        ErrorKind::InvalidData,
        narrow(path.native()) + (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT
                                     ? " is a link"
                                     : " is not a regular file"));
  }
  // The caller owns the handle from here on; the failing paths above have closed theirs.
  return h;
}

}  // namespace platform::win32
