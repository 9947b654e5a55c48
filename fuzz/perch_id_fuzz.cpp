// pelm's perch id check: arbitrary bytes as an id.
//
// Properties: an accepted id holds no path separator or drive colon, is not
// "." or "..", is no Windows device name, and names a directory directly
// inside the pelmery; a refused id gets one line of error, exit status 2.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "failure.hpp"
#include "fuzz_input.hpp"
#include "paths.hpp"
#include "perch_id.hpp"

namespace {

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 in any case, alone or before a dot.
bool device_name(std::string_view id) {
  std::string stem(id.substr(0, id.find('.')));
  for (char& c : stem) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::vector<std::string> names{"CON", "PRN", "AUX", "NUL"};
  for (char d = '0'; d <= '9'; ++d) {
    names.push_back(std::string("COM") + d);
    names.push_back(std::string("LPT") + d);
  }
  return std::find(names.begin(), names.end(), stem) != names.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view id = fuzz::as_text(data, size);
  const bool accepted = pelm::is_valid_id(id);
  try {
    pelm::require_valid_id(id);
    FUZZ_CHECK(accepted);
  } catch (const pelm::Failure& f) {
    const std::string_view what = f.what();
    FUZZ_CHECK(!accepted && f.status() == pelm::kExitUsage);
    FUZZ_CHECK(!what.empty() && what.find_first_of("\r\n") == std::string_view::npos);
  }
  if (!accepted) {
    return 0;
  }
  FUZZ_CHECK(id.find_first_of("/\\:") == std::string_view::npos);
  FUZZ_CHECK(id != "." && id != ".." && !device_name(id));
  const pelm::fs::path pelmery = "/data/pelmery";
  const pelm::PerchPaths perch(pelmery, id);
  FUZZ_CHECK(perch.dir.lexically_normal() == perch.dir);
  FUZZ_CHECK(perch.dir.parent_path() == pelmery && perch.dir.filename() == id);
  return 0;
}
