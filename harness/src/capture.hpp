#pragma once

// Output capture. Once installed, std::cout, std::cerr and std::clog write
// through a stream buffer that sends each write to the calling thread's
// capture buffer when it has one, and to the original stream otherwise.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace harness::capture {

// One case's captured bytes; threads of the same case share it.
struct Buffer {
  std::mutex mutex;
  std::string data;

  void append(std::string_view bytes) {
    std::lock_guard lock(mutex);
    data.append(bytes);
  }
  std::string take() {
    std::lock_guard lock(mutex);
    return std::move(data);
  }
};

// Replaces the stream buffers of std::cout, std::cerr and std::clog and
// installs the fatal-failure hooks (std::terminate, fatal signals) that write
// the running case's capture to standard output. Idempotent.
void install();

// The calling thread's capture target (nullptr: not capturing). A thread
// given one gets a stack of its own for the fatal-failure hook.
void set_target(std::shared_ptr<Buffer> buffer);
const std::shared_ptr<Buffer>& target();

// Write to the capture target, else to the original standard stream.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);

}  // namespace harness::capture
