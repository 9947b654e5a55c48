#pragma once

// Child processes: one API, one implementation file per platform
// (process_posix.cpp, process_win32.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// How one standard stream of a child is connected.
enum class Stdio { Inherit, Pipe, Null };

// One change to the inherited environment. A value sets (adds or replaces)
// the variable; no value removes it. Changes apply in order.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct Command {
  std::string program;            // path of the executable, used as is
  std::vector<std::string> args;  // arguments after the program name
  std::vector<EnvChange> env;     // applied over the inherited environment
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

// How a process ended.
class ExitStatus {
 public:
  static ExitStatus exited(int code) { return ExitStatus(code, 0); }
  static ExitStatus signaled(int signal) { return ExitStatus(-1, signal); }

  // The exit code, or -1 when the process ended without one (killed by a signal).
  int code() const { return code_; }
  bool success() const { return code_ == 0 && signal_ == 0; }
  // Diagnostic form: "ExitStatus(exit code: 3)" or "ExitStatus(signal: 9)".
  std::string debug() const;

 private:
  ExitStatus(int code, int signal) : code_(code), signal_(signal) {}
  int code_;
  int signal_;
};

// The read end of a pipe. Closes on destruction.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  bool is_open() const { return handle_ != kInvalid; }
  // Reads at most buf.size() bytes; 0 means end of stream.
  Result<std::size_t> read(std::span<char> buf);
  // Reads to the end of the stream.
  Result<std::string> read_to_end();
  void close();

  static constexpr std::intptr_t kInvalid = -1;

 private:
  std::intptr_t handle_ = kInvalid;
};

// The write end of a pipe. Closes on destruction.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(std::intptr_t handle) : handle_(handle) {}
  PipeWriter(PipeWriter&& other) noexcept;
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter();

  bool is_open() const { return handle_ != PipeReader::kInvalid; }
  // Writes every byte, or fails (for example with BrokenPipe when the reader is gone).
  Status write_all(std::string_view bytes);
  void close();

 private:
  std::intptr_t handle_ = PipeReader::kInvalid;
};

// Exit status and both output streams of a process run to its end.
struct Output {
  ExitStatus status = ExitStatus::exited(0);
  std::string out;
  std::string err;
};

// Reads one stream to its end on a thread of its own, from the moment it is
// made, so that the writer never stalls on a full pipe while the reader does
// something else. Draining stdout and stderr this way at once never
// deadlocks, however much a child writes to either.
class StreamDrain {
 public:
  // Drains nothing: finish() yields no bytes.
  StreamDrain();
  // Drains `pipe` when given, else nothing.
  explicit StreamDrain(std::optional<PipeReader> pipe);
  StreamDrain(StreamDrain&&) noexcept;
  StreamDrain& operator=(StreamDrain&&) = delete;
  StreamDrain(const StreamDrain&) = delete;
  StreamDrain& operator=(const StreamDrain&) = delete;
  // Joins a reading that has ended; one still blocked on a pipe that some
  // other process holds open is left to end by itself.
  ~StreamDrain();

  // Blocks until the end of the stream: its bytes, or the error that ended
  // the reading. Once; later calls yield no bytes.
  Result<std::string> finish();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class Child;

// The steps by which Child::stop ends a process, each taken only while it
// still runs: ask, then wait up to `ask_wait`; terminate, then wait up to
// `terminate_wait`; kill, then wait without limit.
struct StopPolicy {
  // Asks the process to end (close_stdin, a request of the caller's own);
  // empty skips the step and its wait. An error of the action ends nothing:
  // the next step follows.
  std::function<Status(Child&)> ask;
  std::chrono::milliseconds ask_wait{0};
  // On POSIX a SIGTERM (to its process group too), which the process may
  // catch or ignore; on Windows TerminateProcess, which it cannot.
  bool terminate = false;
  std::chrono::milliseconds terminate_wait{0};
};

// The step of a StopPolicy after which the process was found ended.
enum class StopStep { AlreadyEnded, Asked, Terminated, Killed };

// How Child::stop ended a process.
struct Stopped {
  ExitStatus status;
  StopStep step;
};

// An ask action: closes the process's stdin, so that one reading it sees its
// end. Fails when this side no longer holds stdin (it was taken or closed).
Status close_stdin(Child& child);

// A started process. Destroying it (or release()) closes this side's handles
// without stopping or waiting for the process.
class Child {
 public:
  static Result<Child> spawn(const Command& cmd);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Pipe ends of the streams set to Stdio::Pipe; each can be taken once.
  std::optional<PipeWriter> take_stdin();
  std::optional<PipeReader> take_stdout();
  std::optional<PipeReader> take_stderr();

  std::int64_t id() const;

  // Blocks until the process ends. Closes stdin first if this side still holds it.
  Result<ExitStatus> wait();
  // Does not block: the status once the process has ended, else nothing.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `limit`: the status once the process ended within it,
  // else nothing.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // Ends the process forcibly (on POSIX with its process group: whatever it
  // started); a process that already ended is no error.
  Status kill();
  // Ends the process by the steps of `policy` (the default one kills at
  // once) and collects it; a process that has already ended is found so.
  // Whichever step ended it, on POSIX what is left in its process group is
  // killed before it is collected (one collected before is left alone).
  Result<Stopped> stop(const StopPolicy& policy = {});
  // Drains stdout and stderr (those still held) to their end at once, then
  // waits: the status and both streams' bytes, or the first error of
  // waiting, reading stdout and reading stderr.
  Result<Output> wait_with_output();
  // Closes this side's handles; the process keeps running and is not waited for.
  void release();

  struct Impl;

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs cmd to completion with all three streams piped: `input`, when given,
// is written to the child's stdin on a thread of its own and stdin is closed
// (at once when no input is given); stdout and stderr are read to their end
// at once. Errors while writing the input (a child that exits without
// reading) are ignored; an error while reading either output is the result,
// as is one while waiting.
Result<Output> run_captured(Command cmd, std::optional<std::string_view> input);

}  // namespace platform
