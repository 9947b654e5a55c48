// Holds one byte lock of a file until it is killed, for tests that need a
// process other than a listener holding a perch's lock:
//   pelm_lock_holder PATH BYTE
// prints "held" on standard output once it holds the lock (exit 1 when it
// cannot take it).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/file_lock.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelm_lock_holder PATH BYTE\n");
    return 2;
  }
  auto lock =
      platform::FileLock::try_acquire(argv[1], static_cast<std::uint32_t>(std::atoi(argv[2])));
  if (!lock || !lock.value()) {
    std::fprintf(stderr, "pelm_lock_holder: cannot take %s\n", argv[1]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}
