// Process operations built only on the pipe and child primitives, shared by
// every platform.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "process_os.hpp"

namespace platform {

// Pipe ownership and whole-stream reads; the platform files supply read,
// write_all and close.

PipeReader::PipeReader(PipeReader&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)) {}

// Closes the pipe held so far before taking over the other's, which would otherwise leak. The
// source is left with kInvalid, and the self-check keeps an assignment to itself from closing the
// pipe.
PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

PipeReader::~PipeReader() {
  close();
}

// Blocks until a read gives 0, which comes only when no process holds the write end any more, so a
// grandchild that inherited it delays the end too. After a read error the bytes gathered so far
// are dropped.
Result<std::string> PipeReader::read_to_end() {
  std::string out;
  char buf[65536];
  for (;;) {
    Result<std::size_t> n = read(buf);
    if (!n) {
      return n.error();
    }
    if (n.value() == 0) {
      return out;
    }
    out.append(buf, n.value());
  }
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept
    : handle_(std::exchange(other.handle_, PipeReader::kInvalid)) {}

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, PipeReader::kInvalid);
  }
  return *this;
}

PipeWriter::~PipeWriter() {
  close();
}

// ---------------------------------------------------------------- child

namespace detail {

namespace {

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

}  // namespace

// The system takes the path as a nul-terminated string, so a nul inside would silently cut it
// short.
Status check_program(const std::string& program) {
  if (program.empty() || has_nul(program)) {
    return SysError::custom(ErrorKind::InvalidInput, "invalid program path: \"" + program + "\"");
  }
  return ok_status();
}

Status check_arg(const std::string& arg) {
  if (has_nul(arg)) {
    return SysError::custom(ErrorKind::InvalidInput, "argument contains a nul byte");
  }
  return ok_status();
}

// The first '=' ends the name in an environment entry: a name "A=B" with value "c" would give
// "A=B=c", which reads as A set to "B=c". A change without a value has only its name checked.
Status check_env_change(const EnvChange& change) {
  if (change.name.empty() || change.name.find('=') != std::string::npos || has_nul(change.name)) {
    return SysError::custom(ErrorKind::InvalidInput,
                            "invalid environment variable name: \"" + change.name + "\"");
  }
  if (change.value && has_nul(*change.value)) {
    return SysError::custom(ErrorKind::InvalidInput,
                            "environment variable value contains a nul byte: " + change.name);
  }
  return ok_status();
}

Result<std::optional<ExitStatus>> wait_process_for(OsProcess process,
                                                   std::chrono::milliseconds limit) {
  Result<bool> ended = await_process(process, limit);
  if (!ended) {
    return ended.error();
  }
  if (!ended.value()) {
    return std::optional<ExitStatus>();
  }
  return try_wait_process(process);
}

}  // namespace detail

// Once `status` is set, the waiting methods answer from it and kill() does nothing, so the process
// is not asked again. `released` is tested before that: after release() they fail even if the
// status is known.
struct Child::Impl {
  detail::OsProcess process;
  std::int64_t id;
  bool released = false;
  std::optional<ExitStatus> status;  // set once the process is known to have ended
  std::optional<PipeWriter> in;
  std::optional<PipeReader> out;
  std::optional<PipeReader> err;
};

namespace {

SysError released_error() {
  return SysError::custom(ErrorKind::InvalidInput, "the process handle has been released");
}

}  // namespace

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
// Lets go of the child held so far through release() before taking the other's. The source keeps a
// null impl_, which the methods test for.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Child::~Child() {
  release();
}

Result<Child> Child::spawn(const Command& cmd) {
  Result<detail::Spawned> spawned = detail::spawn_process(cmd);
  if (!spawned) {
    return spawned.error();
  }
  detail::Spawned& s = spawned.value();
  return Child(std::make_unique<Impl>(s.process, s.id, false, std::nullopt, std::move(s.in),
                                      std::move(s.out), std::move(s.err)));
}

std::optional<PipeWriter> Child::take_stdin() {
  if (!impl_) {
    return std::nullopt;
  }
  // The exchange empties the field, so the pipe has one owner and a second call gives nothing. A
  // plain move would leave the optional engaged around a pipe already taken.
  return std::exchange(impl_->in, std::nullopt);
}

std::optional<PipeReader> Child::take_stdout() {
  if (!impl_) {
    return std::nullopt;
  }
  return std::exchange(impl_->out, std::nullopt);
}

std::optional<PipeReader> Child::take_stderr() {
  if (!impl_) {
    return std::nullopt;
  }
  return std::exchange(impl_->err, std::nullopt);
}

// Still answers after release(), which keeps impl_; -1 means the object was moved from.
std::int64_t Child::id() const {
  return impl_ ? impl_->id : -1;
}

Result<ExitStatus> Child::wait() {
  if (!impl_ || impl_->released) {
    return released_error();
  }
  // A child that reads its input to the end would never finish while this pipe stays open, and the
  // wait below would never return.
  impl_->in.reset();
  if (!impl_->status) {
    Result<ExitStatus> status = detail::wait_process(impl_->process);
    if (!status) {
      return status.error();
    }
    impl_->status = status.value();
  }
  return *impl_->status;
}

// An empty optional means the child is still running. Unlike wait(), this leaves stdin open.
Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!impl_ || impl_->released) {
    return released_error();
  }
  if (!impl_->status) {
    Result<std::optional<ExitStatus>> status = detail::try_wait_process(impl_->process);
    if (!status) {
      return status.error();
    }
    impl_->status = status.value();
  }
  return impl_->status;
}

// Does not wait or record a status: the child still has to be collected by one of the waiting
// methods.
Status Child::kill() {
  if (!impl_ || impl_->released) {
    return released_error();
  }
  // Once collected, the id may already belong to another process: never
  // touch it again.
  if (impl_->status) {
    return ok_status();
  }
  return detail::kill_process(impl_->process);
}

// Gives an empty optional when the child has not ended within `limit`; stdin stays open, so the
// child can still be asked to quit through it.
Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  if (!impl_ || impl_->released) {
    return released_error();
  }
  if (!impl_->status) {
    Result<std::optional<ExitStatus>> status = detail::wait_process_for(impl_->process, limit);
    if (!status) {
      return status.error();
    }
    impl_->status = status.value();
  }
  return impl_->status;
}

Result<Stopped> Child::stop(const StopPolicy& policy) {
  if (!impl_ || impl_->released) {
    return released_error();
  }
  if (impl_->status) {
    // Collected before: its id, and its group's, may belong to others now.
    return Stopped{*impl_->status, StopStep::AlreadyEnded};
  }
  // Each step is taken only while the process still runs; the process is
  // collected only at the end, so that its id stays its own until then.
  StopStep step = StopStep::AlreadyEnded;
  Result<bool> ended = detail::await_process(impl_->process, {});
  if (ended && !ended.value() && policy.ask) {
    (void)policy.ask(*this);
    step = StopStep::Asked;
    ended = detail::await_process(impl_->process, policy.ask_wait);
  }
  if (ended && !ended.value() && policy.terminate) {
    if (Status terminated = detail::terminate_child(impl_->process); !terminated) {
      return terminated.error();
    }
    step = StopStep::Terminated;
    ended = detail::await_process(impl_->process, policy.terminate_wait);
  }
  if (!ended) {
    return ended.error();
  }
  if (!ended.value()) {
    step = StopStep::Killed;
  }
  // However it ended, what it started goes with it (on POSIX, its process
  // group); the kill also ends it when no step did.
  if (Status killed = detail::kill_process(impl_->process); !killed) {
    return killed.error();
  }
  Result<ExitStatus> status = wait();
  if (!status) {
    return status.error();
  }
  return Stopped{status.value(), step};
}

Status close_stdin(Child& child) {
  std::optional<PipeWriter> in = child.take_stdin();
  if (!in) {
    return SysError::custom(ErrorKind::InvalidInput, "the process's stdin is not held here");
  }
  in->close();
  return ok_status();
}

// Closes the pipes and the process handle without ending or awaiting the child. impl_ stays in
// place, and `released` keeps a second call, such as the destructor's, from closing the handle
// twice.
void Child::release() {
  if (!impl_) {
    return;
  }
  impl_->in.reset();
  impl_->out.reset();
  impl_->err.reset();
  if (!impl_->released) {
    detail::close_process(impl_->process);
    impl_->released = true;
  }
}

// ---------------------------------------------------------------- drain

// The drain's result lives in storage shared with its thread, so that the
// thread may be detached and outlive the drain.
struct StreamDrain::Shared {
  // Written by the thread before it sets `done`; finish() reads it only after joining.
  std::optional<Result<std::string>> result;
  std::atomic<bool> done{false};
};

StreamDrain::StreamDrain() : StreamDrain(std::nullopt) {}

StreamDrain::StreamDrain(std::optional<PipeReader> pipe) : shared_(std::make_shared<Shared>()) {
  // Without a pipe the result is an empty string from the start and no thread runs, so finish()
  // returns at once.
  if (!pipe) {
    shared_->result.emplace(std::string());
    shared_->done = true;
    return;
  }
  // The thread owns the pipe and its own reference to the storage and never touches `this`, so the
  // drain can be moved or destroyed while it reads.
  thread_ = std::thread([pipe = std::move(*pipe), shared = shared_]() mutable {
    shared->result.emplace(pipe.read_to_end());
    shared->done = true;
  });
}

StreamDrain::StreamDrain(StreamDrain&&) noexcept = default;

// Destroying a joinable std::thread would terminate the program. A finished reader is joined; one
// still reading is detached, since joining it could block for as long as someone holds the pipe
// open.
StreamDrain::~StreamDrain() {
  if (!thread_.joinable()) {
    return;
  }
  if (shared_->done) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

// Blocks until the pipe ends. The result is handed out once: a later call, or one on a moved-from
// drain, gives an empty string.
Result<std::string> StreamDrain::finish() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (!shared_ || !shared_->result) {
    return std::string();
  }
  Result<std::string> result = std::move(*shared_->result);
  shared_->result.reset();
  return result;
}

namespace {

// A finished child's output: the first error of waiting, reading stdout and
// reading stderr, in that order, else the status and both streams' bytes.
Result<Output> output_of(Result<ExitStatus> status, Result<std::string> out,
                         Result<std::string> err) {
  if (!status) {
    return status.error();
  }
  if (!out) {
    return out.error();
  }
  if (!err) {
    return err.error();
  }
  return Output{status.value(), std::move(out).value(), std::move(err).value()};
}

}  // namespace

Result<Output> Child::wait_with_output() {
  // Both streams are read at the same time: read one after the other, a child that fills the
  // stderr pipe would stall before closing stdout.
  StreamDrain out(take_stdout());
  StreamDrain err(take_stderr());
  Result<std::string> out_bytes = out.finish();
  Result<std::string> err_bytes = err.finish();
  return output_of(wait(), std::move(out_bytes), std::move(err_bytes));
}

Result<Output> run_captured(Command cmd, std::optional<std::string_view> input) {
  cmd.in = Stdio::Pipe;
  cmd.out = Stdio::Pipe;
  cmd.err = Stdio::Pipe;
  Result<Child> spawned = Child::spawn(cmd);
  if (!spawned) {
    return spawned.error();
  }
  Child& child = spawned.value();

  std::thread writer;
  if (input) {
    // `bytes` is a view of the caller's data, not a copy; the join below keeps the thread from
    // outliving it.
    writer = std::thread([stdin_pipe = child.take_stdin(), bytes = *input]() mutable {
      if (stdin_pipe) {
        // A child that ends without reading its input is not an error here.
        (void)stdin_pipe->write_all(bytes);
        stdin_pipe->close();
      }
    });
  }
  StreamDrain out(child.take_stdout());
  StreamDrain err(child.take_stderr());
  // Joined only once both drains run: a child that writes much output before reading its input
  // would otherwise block, and this thread with it.
  if (writer.joinable()) {
    writer.join();
  }
  // Without input, stdin is closed here so the child sees its end at once.
  if (std::optional<PipeWriter> still_open = child.take_stdin()) {
    still_open->close();
  }
  Result<ExitStatus> status = child.wait();
  if (!status) {
    return status.error();  // the drains are left to end by themselves
  }
  Result<std::string> out_bytes = out.finish();
  return output_of(std::move(status), std::move(out_bytes), err.finish());
}

}  // namespace platform
