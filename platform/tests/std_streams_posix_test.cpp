// The standard streams when the process that started us, or another one
// sharing them, made them non-blocking: a read of an empty pipe or a write to
// a full one finds EAGAIN. Reading and writing them must wait instead.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "io_posix.hpp"
#include "platform/std_streams.hpp"

namespace {

using namespace std::chrono_literals;

// A pipe whose both ends are non-blocking.
struct NonBlockingPipe {
  int read_end = -1;
  int write_end = -1;
  NonBlockingPipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~NonBlockingPipe() {
    close_write_end();
    if (read_end >= 0) {
      ::close(read_end);
    }
  }
  void close_write_end() {
    if (write_end >= 0) {
      ::close(write_end);
      write_end = -1;
    }
  }
};

// Puts `fd` in the place of standard stream `target` until destroyed.
class StreamSwap {
 public:
  StreamSwap(int fd, int target) : target_(target), saved_(::dup(target)) {
    std::fflush(nullptr);
    ok_ = saved_ >= 0 && ::dup2(fd, target) == target;
  }
  ~StreamSwap() {
    if (saved_ >= 0) {
      ::dup2(saved_, target_);
      ::close(saved_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int target_;
  int saved_;
  bool ok_ = false;
};

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  }
  return text;
}

TEST(StdStreamsPosix, WritingAFullNonBlockingStdoutWaitsForTheReader) {
  const std::string sent = pattern(1 << 20);  // many times what a pipe holds
  {
    // The fixture is hostile: a plain write finds the pipe full and fails.
    NonBlockingPipe pipe;
    ASSERT_GE(pipe.read_end, 0);
    auto plain = platform::detail::write_all(pipe.write_end, sent);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().os_code(), EAGAIN);
  }
  NonBlockingPipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      struct pollfd p {
        pipe.read_end, POLLIN, 0
      };
      (void)::poll(&p, 1, -1);
      ssize_t n = ::read(pipe.read_end, buf, sizeof buf);
      if (n == 0) {
        return;
      }
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(1ms);  // a slow reader: the pipe fills again
      } else if (errno != EAGAIN && errno != EINTR) {
        return;
      }
    }
  });
  platform::Status written = platform::ok_status();
  {
    StreamSwap swap(pipe.write_end, STDOUT_FILENO);
    if (swap.ok()) {
      written = platform::write_stdout(sent);
    }
  }
  pipe.close_write_end();  // with stdout restored, the reader sees the end
  reader.join();
  ASSERT_TRUE(written.ok()) << written.error().display();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(StdStreamsPosix, ReadingAnEmptyNonBlockingStdinWaitsForTheWriter) {
  NonBlockingPipe pipe;
  ASSERT_GE(pipe.read_end, 0);
  const std::string sent = pattern(200000);
  std::atomic<bool> reader_done{false};  // a failed read leaves the writer no reader
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);  // the first read finds the pipe empty
    std::string_view rest = sent;
    while (!rest.empty() && !reader_done) {
      struct pollfd p {
        pipe.write_end, POLLOUT, 0
      };
      (void)::poll(&p, 1, 10);
      ssize_t n = ::write(pipe.write_end, rest.data(), std::min<std::size_t>(rest.size(), 3000));
      if (n > 0) {
        rest.remove_prefix(static_cast<std::size_t>(n));
        std::this_thread::sleep_for(1ms);
      } else if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    pipe.close_write_end();
  });
  platform::Result<std::string> got = std::string();
  {
    StreamSwap swap(pipe.read_end, STDIN_FILENO);
    if (swap.ok()) {
      got = platform::read_stdin(1 << 20);
    }
  }
  reader_done = true;
  writer.join();
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got.value().size(), sent.size());
  EXPECT_TRUE(got.value() == sent);
}

}  // namespace
