// Fills a pelmery with registered perches for the scale figures of
// bench/perches.sh: `bench_make_perches PELMERY FIRST COUNT` makes the
// perches pNNNNNNN for FIRST <= N < FIRST + COUNT, each a private folder with
// its `ready` marker and a record of a session of its own, listed in the
// session index, as `pelm setup` leaves them (without starting a pelm for
// each, which would take minutes at 200,000).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "info_record.hpp"
#include "paths.hpp"
#include "platform/files.hpp"
#include "session_index.hpp"

namespace {

constexpr auto kPlain = platform::Durability::Written;

// Says what failed; false.
bool fail(const std::string& what, const platform::SysError& error) {
  std::fprintf(stderr, "bench_make_perches: %s: %s\n", what.c_str(), error.display().c_str());
  return false;
}

bool make_perch(const pelm::fs::path& pelmery, const std::string& id) {
  const pelm::PerchPaths perch(pelmery, id);
  pelm::InfoRecord record;
  record.pelm_id = id;
  record.pid = 1;
  record.started = "2026-01-01T00:00:00Z";
  record.session_id = "bench-" + id;
  const std::string listing = "{\"" + record.session_id + "\":[\"" + id + "\"]}";
  if (auto made = platform::create_private_dir(perch.dir); !made) {
    return fail(perch.dir.string(), made.error());
  }
  for (const auto& [path, bytes] :
       {std::pair{perch.ready, std::string()}, std::pair{perch.info, pelm::info_to_json(record)},
        std::pair{pelm::session_index_file(pelmery, record.session_id), listing}}) {
    if (auto written = platform::write_new_private_file(path, bytes, kPlain); !written) {
      return fail(path.string(), written.error());
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_make_perches PELMERY FIRST COUNT\n");
    return 2;
  }
  const pelm::fs::path pelmery = argv[1];
  const long first = std::strtol(argv[2], nullptr, 10);
  const long count = std::strtol(argv[3], nullptr, 10);
  const pelm::fs::path index = pelm::session_index_dir(pelmery);
  if (auto made = platform::create_private_dir(index); !made) {
    fail(index.string(), made.error());
    return 1;
  }
  for (long n = first; n < first + count; ++n) {
    char id[32];
    std::snprintf(id, sizeof id, "p%07ld", n);
    if (!make_perch(pelmery, id)) {
      return 1;
    }
  }
  return 0;
}
