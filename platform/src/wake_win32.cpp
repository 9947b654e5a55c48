// The doorbell of a directory on Windows: a named auto-reset event. Its name
// is derived from the directory's final path (symbolic links resolved,
// compared without regard to case), so every process that names the same
// directory in any spelling finds the same event. The event exists only
// while a listener holds it: a ring while nobody listens finds no event and
// is dropped. An auto-reset event stays signalled until the next wait,
// which keeps a ring made while the listener was busy and folds many rings
// into one.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/wake.hpp"
#include "utf16_win32.hpp"

namespace platform {
namespace {

std::string display(const std::filesystem::path& path) {
  return win32::narrow(path.native());
}

// The directory's final path, or its full path when it cannot be opened.
Result<std::wstring> identity_path(const std::filesystem::path& dir) {
  HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return SysError::last_os_error().with_context(display(dir));
  }
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED);
  if (n >= path.size()) {
    path.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED);
  }
  CloseHandle(h);
  if (n == 0 || n >= path.size()) {
    DWORD full = GetFullPathNameW(dir.c_str(), 0, nullptr, nullptr);
    if (full == 0) {
      return SysError::last_os_error().with_context(display(dir));
    }
    path.assign(full, L'\0');
    n = GetFullPathNameW(dir.c_str(), full, path.data(), nullptr);
    if (n == 0 || n >= full) {
      return SysError::last_os_error().with_context(display(dir));
    }
  }
  path.resize(n);
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) {
    path.pop_back();
  }
  return path;
}

// "Local\pelm-wake-<hash>": a 64-bit FNV-1a hash of the upper-cased path
// (object names cannot hold backslashes and are limited in length).
Result<std::wstring> event_name(const std::filesystem::path& dir) {
  auto path = identity_path(dir);
  if (!path) {
    return path.error();
  }
  std::wstring& p = path.value();
  if (!p.empty()) {
    CharUpperBuffW(p.data(), static_cast<DWORD>(p.size()));
  }
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (wchar_t c : p) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 0x100000001b3ULL;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\pelm-wake-%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(name);
}

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

Result<WakeListener> WakeListener::arm(const std::filesystem::path& dir) {
  auto name = event_name(dir);
  if (!name) {
    return name.error();
  }
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.value().c_str());
  if (event == nullptr) {
    return SysError::last_os_error().with_context(display(dir));
  }
  WakeListener listener;
  listener.read_handle_ = reinterpret_cast<std::intptr_t>(event);
  return listener;
}

WakeListener::WakeListener(WakeListener&& other) noexcept
    : read_handle_(std::exchange(other.read_handle_, -1)),
      write_handle_(std::exchange(other.write_handle_, -1)) {}

WakeListener& WakeListener::operator=(WakeListener&& other) noexcept {
  // The handles this one held go with `old`.
  WakeListener old(std::move(other));
  std::swap(read_handle_, old.read_handle_);
  std::swap(write_handle_, old.write_handle_);
  return *this;
}

WakeListener::~WakeListener() {
  if (read_handle_ != -1) {
    CloseHandle(as_handle(read_handle_));
    read_handle_ = -1;
  }
}

Status WakeListener::wait(std::optional<std::chrono::milliseconds> limit) {
  if (read_handle_ == -1) {
    return SysError::custom(ErrorKind::InvalidInput, "the wake listener is not armed");
  }
  DWORD timeout = INFINITE;
  if (limit) {
    timeout = static_cast<DWORD>(std::clamp<std::int64_t>(limit->count(), 0, INFINITE - 1));
  }
  DWORD waited = WaitForSingleObject(as_handle(read_handle_), timeout);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT) {
    return SysError::last_os_error();
  }
  return ok_status();
}

void WakeListener::drain() {
  if (read_handle_ != -1) {
    ResetEvent(as_handle(read_handle_));
  }
}

Status ring(const std::filesystem::path& dir) {
  auto name = event_name(dir);
  if (!name) {
    if (name.error().kind() == ErrorKind::NotFound) {
      return ok_status();  // no directory: no doorbell
    }
    return name.error();
  }
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.value().c_str());
  if (event == nullptr) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      return ok_status();  // nobody listens
    }
    return SysError::last_os_error().with_context(display(dir));
  }
  Status result = ok_status();
  if (!SetEvent(event)) {
    result = SysError::last_os_error().with_context(display(dir));
  }
  CloseHandle(event);
  return result;
}

}  // namespace platform
