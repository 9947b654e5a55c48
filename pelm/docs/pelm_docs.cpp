// pelm_docs: writes a document made from pelm's grammar table.
//
//   pelm_docs man VERSION FILE     the manual page pelm(1), dated by
//                                  SOURCE_DATE_EPOCH when set
//   pelm_docs completion FILE      the bash completion script
//
// Exit status: 0 written; 1 the file could not be written; 2 wrong arguments.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "docs.hpp"

namespace {

int write(const char* file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "pelm_docs: cannot write %s\n", file);
    return 1;
  }
  return 0;
}

// SOURCE_DATE_EPOCH: nothing when unset; an error for a value that is no
// whole number of seconds.
bool source_date_epoch(std::optional<std::int64_t>* epoch) {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') {
    return true;
  }
  const std::string_view text(value);
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 0) {
    std::fprintf(stderr, "pelm_docs: SOURCE_DATE_EPOCH is no number of seconds: %s\n", value);
    return false;
  }
  *epoch = seconds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "man" && argc == 4) {
    std::optional<std::int64_t> epoch;
    if (!source_date_epoch(&epoch)) {
      return 2;
    }
    return write(argv[3], pelm::docs::man_page(argv[2], pelm::docs::page_date(argv[2], epoch)));
  }
  if (what == "completion" && argc == 3) {
    return write(argv[2], pelm::docs::completion_script());
  }
  std::fprintf(stderr, "usage: pelm_docs man VERSION FILE | pelm_docs completion FILE\n");
  return 2;
}
