/*
 * Names and identifies the calling thread and prints its call stack. The naming functions are
 * looked up once and cached; where they are missing, setting a name does nothing and reading one
 * gives an empty string. The backtrace lists each address as an offset into its module, which can
 * be matched with symbols later.
 */
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/thread.hpp"
#include "utf16_win32.hpp"

namespace platform {

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// SetThreadDescription and GetThreadDescription exist from Windows 10 1607
// on; looked up at run time so that older systems simply go without thread
// names.
template <class Fn>
Fn kernel_function(const char* name) {
  // kernelbase.dll comes first because Windows 10 1607 exports these functions only there.
  // GetModuleHandleW takes no reference, so there is nothing to release.
  for (const wchar_t* module : {L"kernelbase.dll", L"kernel32.dll"}) {
    if (HMODULE h = GetModuleHandleW(module)) {
      if (FARPROC p = GetProcAddress(h, name)) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
      }
    }
  }
  return nullptr;
}

SetThreadDescriptionFn set_thread_description() {
  // Initialised once, even when threads race to get here; a failed lookup is cached too.
  static const auto fn = kernel_function<SetThreadDescriptionFn>("SetThreadDescription");
  return fn;
}

GetThreadDescriptionFn get_thread_description() {
  static const auto fn = kernel_function<GetThreadDescriptionFn>("GetThreadDescription");
  return fn;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  if (SetThreadDescriptionFn fn = set_thread_description()) {
    std::wstring wide = win32::widen_lossy(name);
    // The result is ignored: a thread that could not be named carries on without a name.
    fn(GetCurrentThread(), wide.c_str());
  }
}

std::string current_thread_name() {
  GetThreadDescriptionFn fn = get_thread_description();
  if (fn == nullptr) {
    return {};
  }
  PWSTR text = nullptr;
  std::string name;
  if (SUCCEEDED(fn(GetCurrentThread(), &text)) && text != nullptr) {
    name = win32::narrow(text);
  }
  // The system allocates the description and leaves it to the caller to free with LocalFree.
  if (text != nullptr) {
    LocalFree(text);
  }
  return name;
}

std::uint64_t current_thread_id() {
  return static_cast<std::uint64_t>(GetCurrentThreadId());
}

std::string current_thread_backtrace() {
  void* frames[64];
  // Skips no frames, so the list can begin with this function, and it stops at 64.
  USHORT n = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    // Without debug symbols: the module and the offset into it.
    std::string where = "?";
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name.
    // UNCHANGED_REFCOUNT means no FreeLibrary call is owed.
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t path[MAX_PATH];
      DWORD len = GetModuleFileNameW(module, path, MAX_PATH);
      // If the file name cannot be had, len is 0 and the line shows the offset alone.
      std::wstring_view name(path, len);
      std::size_t slash = name.find_last_of(L"\\/");
      if (slash != std::wstring_view::npos) {
        name.remove_prefix(slash + 1);
      }
      char offset[32];
      // A module handle is its load address: frame 0x7ff600001234 in a module at 0x7ff600000000
      // prints as +0x1234, the same wherever the module is loaded.
      std::snprintf(offset, sizeof offset, "+0x%llx",
                    static_cast<unsigned long long>(static_cast<char*>(frames[i]) -
                                                    reinterpret_cast<char*>(module)));
      where = win32::narrow(name) + offset;
    } else {
      char addr[32];
      std::snprintf(addr, sizeof addr, "0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(frames[i])));
      where = addr;
    }
    out += "  " + std::to_string(i) + ": " + where + "\n";
  }
  return out;
}

}  // namespace platform
