// pelm_docs: writes a document made from pelm's grammar table.
//
//   pelm_docs man VERSION FILE     the manual page pelm(1)
//   pelm_docs completion FILE      the bash completion script
//
// Exit status: 0 written; 1 the file could not be written; 2 wrong arguments.

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "man" && argc == 4) {
    return write(argv[3], pelm::docs::man_page(argv[2]));
  }
  if (what == "completion" && argc == 3) {
    return write(argv[2], pelm::docs::completion_script());
  }
  std::fprintf(stderr, "usage: pelm_docs man VERSION FILE | pelm_docs completion FILE\n");
  return 2;
}
