// Fills a pelmery with registered perches for the scale figures of
// bench/perches.sh: `bench_make_perches PELMERY FIRST COUNT` makes the
// perches pNNNNNNN for FIRST <= N < FIRST + COUNT, each a private folder with
// its `ready` marker and a record of a session of its own, listed in the
// session index, as `pelm setup` leaves them (without starting a pelm for
// each, which would take minutes at 200,000).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "session_index.hpp"

namespace {

bool write_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_make_perches PELMERY FIRST COUNT\n");
    return 2;
  }
  const std::string pelmery = argv[1];
  const long first = std::strtol(argv[2], nullptr, 10);
  const long count = std::strtol(argv[3], nullptr, 10);
  const std::string index = pelm::session_index_dir(pelmery).string();
  if (::mkdir(index.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "bench_make_perches: %s: %s\n", index.c_str(), std::strerror(errno));
    return 1;
  }
  for (long n = first; n < first + count; ++n) {
    char id[32];
    std::snprintf(id, sizeof id, "p%07ld", n);
    const std::string dir = pelmery + "/" + id;
    const std::string session = std::string("bench-") + id;
    const std::string record = std::string("{\"pelm_id\":\"") + id +
                               "\",\"pid\":1,\"mode\":\"listen\",\"started\":"
                               "\"2026-01-01T00:00:00Z\",\"session_id\":\"" +
                               session + "\",\"state\":\"listener\"}";
    const std::string listing = "{\"" + session + "\":[\"" + id + "\"]}";
    if (::mkdir(dir.c_str(), 0700) != 0 || !write_file(dir + "/ready", "") ||
        !write_file(dir + "/info.json", record) ||
        !write_file(pelm::session_index_file(pelmery, session).string(), listing)) {
      std::fprintf(stderr, "bench_make_perches: %s: %s\n", dir.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
