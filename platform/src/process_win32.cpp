// Child processes on Windows: CreateProcessW, anonymous pipes, process
// handles.
//
// Every handle this file creates is non-inheritable, except the child's own
// ends while they are handed over, and each child is given an explicit list
// of the handles it may inherit (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). A child
// started on one thread therefore never inherits the pipe ends of a child
// started at the same time on another thread.
//
// Exit status: Windows has no signals; every ended process has an exit code.
// kill() ends a process with TerminateProcess and exit code 1, which wait()
// then reports as ExitStatus::exited(1). Exit codes above INT_MAX (NTSTATUS
// values such as 0xC0000005) are reported as the negative int with the same
// bits.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "leftovers_os.hpp"
#include "platform/process.hpp"
#include "process_os.hpp"
#include "process_win32.hpp"
#include "utf16_win32.hpp"
#include "win_cmdline.hpp"

namespace platform {

namespace {

using detail::inheritable_copy;
using detail::make_pipe;
using detail::OwnedHandle;

constexpr UINT kKilledExitCode = 1;

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::intptr_t as_int(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

void close_handle(std::intptr_t h) {
  if (h != PipeReader::kInvalid && h != 0) {
    CloseHandle(as_handle(h));
  }
}

// ------------------------------------------------------------ command line

Result<std::wstring> child_command_line(const std::wstring& program, const Command& cmd) {
  // The program name is parsed by other rules (no backslash escapes): it
  // cannot hold a quote.
  if (program.find(L'"') != std::wstring::npos) {
    return SysError::custom(ErrorKind::InvalidInput,
                            "invalid program path: \"" + cmd.program + "\"");
  }
  std::vector<std::wstring> args;
  for (const std::string& arg : cmd.args) {
    if (Status valid = detail::check_arg(arg); !valid) {
      return valid.error();
    }
    auto wide = win32::widen(arg, "argument");
    if (!wide) {
      return wide.error();
    }
    args.push_back(std::move(wide).value());
  }
  return detail::command_line(program, args);
}

// ------------------------------------------------------------ environment

// Windows compares environment names without regard to case.
int compare_names(std::wstring_view a, std::wstring_view b) {
  int r = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                               static_cast<int>(b.size()), TRUE);
  return r - CSTR_EQUAL;
}

// The child's environment block: this process's environment with the
// changes applied.
Result<std::wstring> child_environment_block(const std::vector<EnvChange>& changes) {
  std::vector<std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      env.emplace_back(p);
    }
    FreeEnvironmentStringsW(block);
  }
  std::vector<detail::WideEnvChange> wide;
  for (const EnvChange& change : changes) {
    if (Status valid = detail::check_env_change(change); !valid) {
      return valid.error();
    }
    auto name = win32::widen(change.name, "environment variable name");
    if (!name) {
      return name.error();
    }
    detail::WideEnvChange& w = wide.emplace_back(std::move(name).value(), std::nullopt);
    if (change.value) {
      auto value = win32::widen(*change.value, "environment variable value");
      if (!value) {
        return value.error();
      }
      w.value = std::move(value).value();
    }
  }
  return detail::environment_block(std::move(env), wide, compare_names);
}

// ------------------------------------------------------------ standard streams

Result<OwnedHandle> open_null(bool for_reading) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE h = CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return SysError::last_os_error();
  }
  return OwnedHandle(h);
}

// The handles given to one child: its three standard streams (inheritable,
// closed here once the child has them) and this side's pipe ends.
struct StreamSetup {
  OwnedHandle child_end[3];
  OwnedHandle parent_end[3];

  Status prepare(int target, Stdio mode) {
    static const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    switch (mode) {
      case Stdio::Inherit: {
        HANDLE own = GetStdHandle(std_ids[target]);
        if (own == nullptr || own == INVALID_HANDLE_VALUE) {
          return ok_status();  // this process has none: neither has the child
        }
        auto copy = inheritable_copy(own);
        if (!copy) {
          // A stream that cannot be passed on leaves the child without it.
          return ok_status();
        }
        child_end[target] = std::move(copy.value());
        return ok_status();
      }
      case Stdio::Null: {
        auto nul = open_null(target == 0);
        if (!nul) {
          return nul.error();
        }
        child_end[target] = std::move(nul.value());
        return ok_status();
      }
      case Stdio::Pipe: {
        OwnedHandle r;
        OwnedHandle w;
        if (Status made = make_pipe(r, w); !made) {
          return made.error();
        }
        OwnedHandle& child = target == 0 ? r : w;
        if (!SetHandleInformation(child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
          return SysError::last_os_error();
        }
        child_end[target] = std::move(child);
        parent_end[target] = std::move(target == 0 ? w : r);
        return ok_status();
      }
    }
    return ok_status();
  }
};

// A thread-attribute list naming the handles a child may inherit.
class HandleList {
 public:
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (ready_) {
      DeleteProcThreadAttributeList(list());
    }
  }

  Status init(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      return SysError::last_os_error();
    }
    ready_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return SysError::last_os_error();
    }
    return ok_status();
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;  // must outlive CreateProcessW
  std::vector<unsigned char> storage_;
  bool ready_ = false;
};

ExitStatus exit_status_of(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return ExitStatus::exited(static_cast<int>(code));
}

}  // namespace

// ---------------------------------------------------------------- pipes

void PipeReader::close() {
  close_handle(std::exchange(handle_, kInvalid));
}

Result<std::size_t> PipeReader::read(std::span<char> buf) {
  if (!is_open()) {
    return SysError::custom(ErrorKind::InvalidInput, "pipe is closed");
  }
  if (buf.empty()) {
    return std::size_t{0};
  }
  DWORD want = buf.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buf.size());
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_), buf.data(), want, &got, nullptr)) {
    DWORD code = GetLastError();
    // The writer closed its end: the end of the stream.
    if (code == ERROR_BROKEN_PIPE) {
      return std::size_t{0};
    }
    return SysError::from_os(static_cast<int>(code));
  }
  return static_cast<std::size_t>(got);
}

void PipeWriter::close() {
  close_handle(std::exchange(handle_, PipeReader::kInvalid));
}

Status PipeWriter::write_all(std::string_view bytes) {
  if (!is_open()) {
    return SysError::custom(ErrorKind::InvalidInput, "pipe is closed");
  }
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A reader that is gone makes this fail with ERROR_NO_DATA (BrokenPipe).
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
      return SysError::last_os_error();
    }
    bytes.remove_prefix(written);
  }
  return ok_status();
}

// ---------------------------------------------------------------- child

namespace detail {

Status make_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) {
    return SysError::last_os_error();
  }
  read_end = OwnedHandle(r);
  write_end = OwnedHandle(w);
  return ok_status();
}

Result<OwnedHandle> inheritable_copy(HANDLE h) {
  HANDLE copy = nullptr;
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return SysError::last_os_error();
  }
  return OwnedHandle(copy);
}

namespace {

// What CreateProcessW takes for one child: its program, command line,
// environment block, standard streams and the handles it inherits.
struct Prepared {
  std::wstring program;
  std::wstring line;
  std::wstring env;
  StreamSetup streams;
  std::vector<HANDLE> inherited;
  STARTUPINFOEXW si{};
  HandleList handle_list;
};

Status prepare(const Command& cmd, const std::vector<HANDLE>& also_inherited, Prepared& p) {
  if (Status valid = check_program(cmd.program); !valid) {
    return valid.error();
  }
  auto program = win32::widen(cmd.program, "program path");
  if (!program) {
    return program.error();
  }
  p.program = std::move(program).value();
  auto line = child_command_line(p.program, cmd);
  if (!line) {
    return line.error();
  }
  p.line = std::move(line).value();
  auto env = child_environment_block(cmd.env);
  if (!env) {
    return env.error();
  }
  p.env = std::move(env).value();

  const Stdio modes[3] = {cmd.in, cmd.out, cmd.err};
  for (int target = 0; target < 3; ++target) {
    if (Status ready = p.streams.prepare(target, modes[target]); !ready) {
      return ready.error();
    }
  }
  for (const OwnedHandle& h : p.streams.child_end) {
    if (h.get() != nullptr) {
      p.inherited.push_back(h.get());
    }
  }
  p.inherited.insert(p.inherited.end(), also_inherited.begin(), also_inherited.end());

  p.si.StartupInfo.cb = sizeof p.si;
  p.si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  p.si.StartupInfo.hStdInput = p.streams.child_end[0].get();
  p.si.StartupInfo.hStdOutput = p.streams.child_end[1].get();
  p.si.StartupInfo.hStdError = p.streams.child_end[2].get();
  if (!p.inherited.empty()) {
    if (Status listed = p.handle_list.init(p.inherited); !listed) {
      return listed.error();
    }
    p.si.lpAttributeList = p.handle_list.list();
  }
  return ok_status();
}

Result<PROCESS_INFORMATION> create_process(Prepared& p, DWORD flags) {
  flags |= CREATE_UNICODE_ENVIRONMENT;
  if (!p.inherited.empty()) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  // Wine's CreateProcessW now and then fails with ERROR_INTERNAL_ERROR: the
  // new process could not map its memory at the fixed address Wine needs
  // ("failed to map the shared user data") and ended at once, before it
  // reported its start-up and before any code of the program ran. No process
  // is left by that failure, so a second try cannot run the program twice.
  DWORD failure = ERROR_INTERNAL_ERROR;
  for (int attempt = 0; attempt < 3 && failure == ERROR_INTERNAL_ERROR; ++attempt) {
    // CreateProcessW may write into the command line buffer.
    std::wstring mutable_line = p.line;
    failure = CreateProcessW(p.program.c_str(), mutable_line.data(), nullptr, nullptr,
                             p.inherited.empty() ? FALSE : TRUE, flags, p.env.data(), nullptr,
                             &p.si.StartupInfo, &pi)
                  ? ERROR_SUCCESS
                  : GetLastError();
  }
  if (failure != ERROR_SUCCESS) {
    return SysError::from_os(static_cast<int>(failure));
  }
  return pi;
}

}  // namespace

Result<Spawned> spawn_process(const Command& cmd) {
  Prepared p;
  if (Status ready = prepare(cmd, {}, p); !ready) {
    return ready.error();
  }
  PROCESS_INFORMATION pi{};
  {
    SpawnGate gate;
    // Started suspended so that it joins the job of tracked children before
    // it can start anything of its own.
    Result<PROCESS_INFORMATION> created = create_process(p, CREATE_SUSPENDED);
    if (!created) {
      return created.error();
    }
    pi = created.value();
    track_child(as_int(pi.hProcess));
  }
  if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
    SysError err = SysError::last_os_error();
    TerminateProcess(pi.hProcess, kKilledExitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return err;
  }
  CloseHandle(pi.hThread);

  StreamSetup& streams = p.streams;
  Spawned spawned{as_int(pi.hProcess), static_cast<std::int64_t>(pi.dwProcessId), std::nullopt,
                  std::nullopt, std::nullopt};
  if (streams.parent_end[0].get() != nullptr) {
    spawned.in.emplace(as_int(streams.parent_end[0].release()));
  }
  if (streams.parent_end[1].get() != nullptr) {
    spawned.out.emplace(as_int(streams.parent_end[1].release()));
  }
  if (streams.parent_end[2].get() != nullptr) {
    spawned.err.emplace(as_int(streams.parent_end[2].release()));
  }
  return spawned;
}

Result<HANDLE> spawn_detached(const Command& cmd, const std::vector<HANDLE>& handles) {
  Prepared p;
  if (Status ready = prepare(cmd, handles, p); !ready) {
    return ready.error();
  }
  // No console: neither Ctrl-C nor closing this process's console reaches it.
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  Result<PROCESS_INFORMATION> created = create_process(p, flags | CREATE_BREAKAWAY_FROM_JOB);
  if (!created && created.error().os_code() == static_cast<int>(ERROR_ACCESS_DENIED)) {
    // A job this process is in forbids leaving it: the process stays in it.
    created = create_process(p, flags);
  }
  if (!created) {
    return created.error();
  }
  CloseHandle(created.value().hThread);
  return created.value().hProcess;
}

Result<ExitStatus> wait_process(OsProcess process) {
  if (WaitForSingleObject(as_handle(process), INFINITE) != WAIT_OBJECT_0) {
    return SysError::last_os_error();
  }
  return exit_status_of(as_handle(process));
}

Result<bool> await_process(OsProcess process, std::chrono::milliseconds limit) {
  // INFINITE is the largest DWORD: a longer limit waits just below it.
  const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
  switch (WaitForSingleObject(as_handle(process), static_cast<DWORD>(ms))) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_TIMEOUT:
      return false;
    default:
      return SysError::last_os_error();
  }
}

Result<std::optional<ExitStatus>> try_wait_process(OsProcess process) {
  Result<bool> ended = await_process(process, std::chrono::milliseconds(0));
  if (!ended) {
    return ended.error();
  }
  if (!ended.value()) {
    return std::optional<ExitStatus>();
  }
  return std::optional<ExitStatus>(exit_status_of(as_handle(process)));
}

// A child shares this process's console group, so no console event reaches
// it alone: it is terminated the one way there is.
Status terminate_child(OsProcess process) {
  return kill_process(process);
}

Status kill_process(OsProcess process) {
  if (!TerminateProcess(as_handle(process), kKilledExitCode)) {
    SysError err = SysError::last_os_error();
    // Terminating a process that has already ended fails with access denied.
    if (WaitForSingleObject(as_handle(process), 0) == WAIT_OBJECT_0) {
      return ok_status();
    }
    return err;
  }
  return ok_status();
}

void close_process(OsProcess process) {
  close_handle(process);
}

}  // namespace detail

}  // namespace platform
