// The watchdog on Windows: this program started once more, with the
// variable HARNESS_LEFTOVERS_WATCHDOG naming the two handles it inherits,
// and made a watchdog by serve_as_watchdog() at the start of the program's
// work (harness::run calls it first).
//
// This process tells it, over a pipe, of every registered directory as it
// is made (and of each one its owner has removed). The pipe's write end is
// held by this process alone (no child inherits it), so its end of stream
// tells the watchdog that this process has ended, however it ended,
// TerminateProcess included: then the watchdog ends every process of the job
// of tracked children (it holds the job too), waits until none is left,
// removes every directory it knows and exits. end_leftovers() ends it the
// same way, by closing the pipe, and waits for it.
//
// It has no console and leaves any job of this process where that job
// allows it, so that neither an interrupt, a closed console nor the end of
// this process's job ends it too. It keeps this process's standard output
// and error open until it is done.

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "job_win32.hpp"
#include "leftovers_messages.hpp"
#include "leftovers_os.hpp"
#include "platform/process.hpp"
#include "process_win32.hpp"
#include "utf16_win32.hpp"

namespace platform::detail {

namespace {

constexpr wchar_t kMarker[] = L"HARNESS_LEFTOVERS_WATCHDOG";

// How long end_leftovers() waits for the watchdog to be done.
constexpr DWORD kDoneLimitMs = 15000;

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return {};
    }
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// ------------------------------------------------------------- watchdog

[[noreturn]] void watch(HANDLE pipe, HANDLE job) {
  PipeReader reader(reinterpret_cast<std::intptr_t>(pipe));
  std::map<std::uint64_t, std::filesystem::path> dirs;
  std::string pending;
  std::vector<char> buf(65536);
  for (;;) {
    Result<std::size_t> n = reader.read(buf);
    if (!n || n.value() == 0) {
      break;  // the end of the stream: that process has ended, or ends
    }
    pending.append(buf.data(), n.value());
    for (const WatchMessage& m : take_watch_messages(pending)) {
      if (m.kind == kWatchDir) {
        dirs[m.number] = watched_dir(m.bytes);
      } else if (m.kind == kWatchDirGone) {
        dirs.erase(m.number);
      }
    }
  }
  end_job(job);
  remove_dirs(dirs);
  ExitProcess(0);
}

}  // namespace

void serve_as_watchdog_if_started_as_one() {
  wchar_t value[64];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(kMarker, value, 64);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    return;
  }
  // From here on this process is a watchdog or nothing: never the program
  // it would otherwise be, which would run all over again.
  unsigned long long pipe = 0;
  unsigned long long job = 0;
  wchar_t extra = 0;
  if (n > 0 && n < 64 && std::swscanf(value, L"%llu %llu %lc", &pipe, &job, &extra) == 2) {
    HANDLE pipe_handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(pipe));
    HANDLE job_handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(job));
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (GetFileType(pipe_handle) == FILE_TYPE_PIPE &&
        QueryInformationJobObject(job_handle, JobObjectBasicAccountingInformation, &info,
                                  sizeof info, nullptr)) {
      watch(pipe_handle, job_handle);
    }
  }
  // Not started by a run as its watchdog (the variable is the harness's
  // own): one line, and nothing else is done.
  const std::string line = "error: " + win32::narrow(kMarker) +
                           " is set, but this process was not started as a watchdog\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  ExitProcess(101);
}

void start_watchdog() {
  WatchLink& l = watch_link();
  std::lock_guard lock(l.mutex);
  if (l.watchdog) {
    return;
  }
  // Without any of these there is no watchdog: end_leftovers() does what
  // it can itself.
  const std::wstring program = own_path();
  HANDLE job = tracked_children_job();
  if (program.empty() || job == nullptr) {
    return;
  }
  OwnedHandle read_end;
  OwnedHandle write_end;
  if (!make_pipe(read_end, write_end)) {
    return;
  }
  PipeWriter writer(reinterpret_cast<std::intptr_t>(write_end.release()));
  Result<OwnedHandle> their_read_end = inheritable_copy(read_end.get());
  read_end.reset();
  Result<OwnedHandle> their_job = inheritable_copy(job);
  if (!their_read_end || !their_job) {
    return;
  }
  // The child's copies, closed here once it has them.
  HANDLE pipe_copy = their_read_end.value().get();
  HANDLE job_copy = their_job.value().get();
  Command cmd;
  cmd.program = win32::narrow(program);
  cmd.env = {
      {win32::narrow(kMarker), std::to_string(reinterpret_cast<std::uintptr_t>(pipe_copy)) + " " +
                                   std::to_string(reinterpret_cast<std::uintptr_t>(job_copy))}};
  cmd.in = Stdio::Null;
  Result<HANDLE> started = spawn_detached(cmd, {pipe_copy, job_copy});
  if (started) {
    l.pipe.emplace(std::move(writer));
    l.watchdog = reinterpret_cast<OsProcess>(started.value());
  }
}

// The job holds every child, as the watchdog does: nothing to tell it.
void watchdog_note_child(OsProcess) {}

bool watchdog_end() {
  const std::optional<WatchdogToAwait> ending = close_watch_link();
  if (!ending) {
    return false;
  }
  HANDLE process = reinterpret_cast<HANDLE>(ending->watchdog);
  DWORD code = 1;
  const bool done = WaitForSingleObject(process, kDoneLimitMs) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process, &code) && code == 0;
  CloseHandle(process);
  return ending->listened && done;
}

}  // namespace platform::detail
