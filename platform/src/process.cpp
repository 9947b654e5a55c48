// Process operations built only on the pipe and child primitives, shared by
// every platform.

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.hpp"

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

}  // namespace

Result<Output> Child::wait_with_output() {
  StreamReader err(take_stderr());
  Result<std::string> out_bytes = std::string();
  if (std::optional<PipeReader> out = take_stdout()) {
    out_bytes = out->read_to_end();
  }
  Result<std::string> err_bytes = err.join();
  Result<ExitStatus> status = wait();
  if (!status) {
    return status.error();
  }
  if (!out_bytes) {
    return out_bytes.error();
  }
  if (!err_bytes) {
    return err_bytes.error();
  }
  return Output{status.value(), std::move(out_bytes).value(), std::move(err_bytes).value()};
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
  Result<std::string> err_bytes = err.join();
  return Output{status.value(), out_bytes ? std::move(out_bytes).value() : std::string(),
                err_bytes ? std::move(err_bytes).value() : std::string()};
}

}  // namespace platform
