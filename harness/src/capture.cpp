#include "capture.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>
#include <streambuf>
#include <utility>

#include "harness/harness.hpp"
#include "platform/fatal_signal.hpp"

namespace harness::capture {

namespace {

// Held through a plain pointer, cleared (and the holder deleted) with the
// target: a thread_local with a destructor is unsound with mingw-w64's
// emulated thread-local storage, which frees a thread's variables before the
// destructors of its thread_local objects run at thread exit; the destructor
// then reads freed memory, and crashes once another thread has reused it.
thread_local std::shared_ptr<Buffer>* t_target = nullptr;

Buffer* current_buffer() {
  return t_target != nullptr ? t_target->get() : nullptr;
}

// Unbuffered: every write reaches sputn/overflow at once, so the choice
// between capture and console is made per write and per thread.
class ForwardingBuf final : public std::streambuf {
 public:
  explicit ForwardingBuf(std::streambuf* original) : original_(original) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    char c = traits_type::to_char_type(ch);
    if (Buffer* b = current_buffer()) {
      b->append(std::string_view(&c, 1));
      return ch;
    }
    return original_->sputc(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (Buffer* b = current_buffer()) {
      b->append(std::string_view(s, static_cast<std::size_t>(n)));
      return n;
    }
    return original_->sputn(s, n);
  }

  int sync() override { return current_buffer() != nullptr ? 0 : original_->pubsync(); }

 private:
  std::streambuf* original_;
};

std::once_flag g_install_once;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_dumped{false};

// Writes the calling thread's captured bytes to standard output, once per
// process: the last words of a process that cannot go on.
void dump_capture() {
  if (g_dumped.exchange(true)) {
    return;
  }
  // The report so far is written already: the captured output follows it.
  Buffer* b = current_buffer();
  if (b == nullptr) {
    return;
  }
  // A thread that failed while holding the lock must not hang the process.
  std::unique_lock lock(b->mutex, std::try_to_lock);
  if (lock.owns_lock()) {
    std::fwrite(b->data.data(), 1, b->data.size(), stdout);
    std::fflush(stdout);
  }
}

[[noreturn]] void on_terminate() {
  dump_capture();
  if (g_previous_terminate != nullptr) {
    g_previous_terminate();
  }
  std::abort();
}

}  // namespace

void install() {
  std::call_once(g_install_once, [] {
    // Never destroyed: the standard streams flush through them at exit,
    // after every static object of this library is gone.
    static ForwardingBuf* out_buf = new ForwardingBuf(std::cout.rdbuf());
    static ForwardingBuf* err_buf = new ForwardingBuf(std::cerr.rdbuf());
    static ForwardingBuf* log_buf = new ForwardingBuf(std::clog.rdbuf());
    std::cout.rdbuf(out_buf);
    std::cerr.rdbuf(err_buf);
    std::clog.rdbuf(log_buf);
    g_previous_terminate = std::set_terminate(on_terminate);
    platform::on_fatal_signal(dump_capture);
  });
}

void set_target(std::shared_ptr<Buffer> buffer) {
  if (!buffer) {
    delete std::exchange(t_target, nullptr);
    return;
  }
  // So that a stack overflow still gets this thread's capture written.
  platform::give_thread_a_fault_stack();
  if (t_target != nullptr) {
    *t_target = std::move(buffer);
  } else {
    t_target = new std::shared_ptr<Buffer>(std::move(buffer));
  }
}

const std::shared_ptr<Buffer>& target() {
  static const std::shared_ptr<Buffer> none;
  return t_target != nullptr ? *t_target : none;
}

void write_stdout(std::string_view bytes) {
  if (Buffer* b = current_buffer()) {
    b->append(bytes);
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void write_stderr(std::string_view bytes) {
  if (Buffer* b = current_buffer()) {
    b->append(bytes);
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

}  // namespace harness::capture

namespace harness {

void print(std::string_view text) {
  capture::write_stdout(text);
}

void eprint(std::string_view text) {
  capture::write_stderr(text);
}

namespace detail {

std::shared_ptr<void> current_capture() {
  return capture::target();
}

void adopt_capture(std::shared_ptr<void> target) {
  capture::set_target(std::static_pointer_cast<capture::Buffer>(std::move(target)));
}

}  // namespace detail

}  // namespace harness
