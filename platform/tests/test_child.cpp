// A small program the process tests start as a child. Portable C++ only.
//
//   args A B ...   prints each argument on a line of its own
//   env NAME ...   prints "NAME=value" or "NAME unset" for each name
//   cat            copies stdin to stdout
//   count          reads stdin to its end, prints the number of bytes read
//   exit N         exits with status N
//   spew N         writes N bytes to stdout and N bytes to stderr, alternating
//                  in small chunks so that both pipes fill at the same time
//   sleep MS       sleeps MS milliseconds, then exits 0
//   stubborn MS    ignores SIGTERM, prints "ready", then sleeps as `sleep`

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

int usage() {
  std::fputs("usage: platform_test_child args|env|cat|count|exit|spew|drip|sleep|stubborn ...\n",
             stderr);
  return 2;
}

long number(const char* text) {
  return std::strtol(text, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc < 2) {
    return usage();
  }
  std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) {
      std::printf("%s\n", argv[i]);
    }
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      if (value != nullptr) {
        std::printf("%s=%s\n", argv[i], value);
      } else {
        std::printf("%s unset\n", argv[i]);
      }
    }
    return 0;
  }
  if (mode == "cat" || mode == "count") {
    char buf[65536];
    unsigned long long total = 0;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
      total += n;
      if (mode == "cat") {
        std::fwrite(buf, 1, n, stdout);
      }
    }
    if (mode == "count") {
      std::printf("%llu\n", total);
    }
    return 0;
  }
  if (mode == "exit" && argc == 3) {
    return static_cast<int>(number(argv[2]));
  }
  if (mode == "spew" && argc == 3) {
    long remaining = number(argv[2]);
    char out_chunk[4096];
    char err_chunk[4096];
    std::memset(out_chunk, 'o', sizeof out_chunk);
    std::memset(err_chunk, 'e', sizeof err_chunk);
    while (remaining > 0) {
      std::size_t n = remaining < 4096 ? static_cast<std::size_t>(remaining) : 4096;
      std::fwrite(out_chunk, 1, n, stdout);
      std::fflush(stdout);
      std::fwrite(err_chunk, 1, n, stderr);
      std::fflush(stderr);
      remaining -= static_cast<long>(n);
    }
    return 0;
  }
  if (mode == "drip" && argc == 4) {
    // One byte to each stream every `argv[3]` ms, `argv[2]` times.
    for (long i = number(argv[2]); i > 0; --i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(argv[3])));
      std::fputc('o', stdout);
      std::fflush(stdout);
      std::fputc('e', stderr);
      std::fflush(stderr);
    }
    return 0;
  }
  if (mode == "stubborn" && argc == 3) {
    std::signal(SIGTERM, SIG_IGN);
    std::puts("ready");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(number(argv[2])));
    return 0;
  }
  if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(argv[2])));
    return 0;
  }
  return usage();
}
