// Process operations built only on the pipe and child primitives, shared by
// every platform.

#include <memory>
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

}  // namespace detail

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
  return Child(std::unique_ptr<Impl>(new Impl{s.process, s.id, false, std::nullopt, std::move(s.in),
                                              std::move(s.out), std::move(s.err)}));
}

std::optional<PipeWriter> Child::take_stdin() {
  if (!impl_) {
    return std::nullopt;
  }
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

std::int64_t Child::id() const {
  return impl_ ? impl_->id : -1;
}

Result<ExitStatus> Child::wait() {
  if (!impl_ || impl_->released) {
    return released_error();
  }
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

namespace {

// Reads one stream to its end on a thread of its own. The result lives in
// shared storage so that the thread may be detached and outlive its caller.
struct StreamReader {
  struct Shared {
    std::optional<Result<std::string>> result;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::thread thread;

  explicit StreamReader(std::optional<PipeReader> pipe) {
    if (!pipe) {
      shared->result.emplace(std::string());
      return;
    }
    thread = std::thread([pipe = std::move(*pipe), shared = shared]() mutable {
      shared->result.emplace(pipe.read_to_end());
    });
  }
  // Waits for the thread; the stream's bytes or the error that ended reading.
  Result<std::string> join() {
    if (thread.joinable()) {
      thread.join();
    }
    return std::move(*shared->result);
  }
  void detach() {
    if (thread.joinable()) {
      thread.detach();
    }
  }
};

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
  StreamReader err(take_stderr());
  Result<std::string> out_bytes = std::string();
  if (std::optional<PipeReader> out = take_stdout()) {
    out_bytes = out->read_to_end();
  }
  Result<std::string> err_bytes = err.join();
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
    writer = std::thread([stdin_pipe = child.take_stdin(), bytes = *input]() mutable {
      if (stdin_pipe) {
        // A child that ends without reading its input is not an error here.
        (void)stdin_pipe->write_all(bytes);
        stdin_pipe->close();
      }
    });
  }
  StreamReader out(child.take_stdout());
  StreamReader err(child.take_stderr());
  if (writer.joinable()) {
    writer.join();
  }
  // Without input, stdin is closed here so the child sees its end at once.
  if (std::optional<PipeWriter> still_open = child.take_stdin()) {
    still_open->close();
  }
  Result<ExitStatus> status = child.wait();
  if (!status) {
    out.detach();
    err.detach();
    return status.error();
  }
  Result<std::string> out_bytes = out.join();
  return output_of(std::move(status), std::move(out_bytes), err.join());
}

}  // namespace platform
