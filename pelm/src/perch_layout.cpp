#include "perch_layout.hpp"

#include <vector>

#include "console_lines.hpp"
#include "failure.hpp"
#include "platform/files.hpp"

namespace pelm {
namespace {

// Why `path`, found of type `found`, is not of `type`, or nothing (missing
// is fine).
std::optional<std::string> type_problem(const fs::path& path, fs::file_type found,
                                        fs::file_type type) {
  if (found == fs::file_type::not_found || found == type) {
    return std::nullopt;
  }
  return path.string() +
         (type == fs::file_type::directory ? " is not a folder" : " is not a regular file");
}

std::optional<std::string> not_private(const fs::path& path) {
  auto checked = platform::check_private_entry(path);
  if (checked || checked.error().kind() == platform::ErrorKind::NotFound) {
    return std::nullopt;
  }
  return checked.error().display();
}

// Each entry of the layout with its type; `wake` is a FIFO on POSIX and
// nothing on Windows, so only its privacy is checked.
struct Expected {
  const fs::path* path;
  fs::file_type type;
  bool must_be_private;  // the index is rebuilt when it is not
};

std::vector<Expected> expected_entries(const PerchPaths& perch) {
  std::vector<Expected> all;
  for (const auto* dir :
       {&perch.dir, &perch.inbox, &perch.tmp, &perch.claimed, &perch.read, &perch.corrupt}) {
    all.push_back({dir, fs::file_type::directory, true});
  }
  for (const auto* file :
       {&perch.ready, &perch.info, &perch.lock, &perch.stop_request, &perch.notes}) {
    all.push_back({file, fs::file_type::regular, true});
  }
  all.push_back({&perch.history_index, fs::file_type::regular, false});
  return all;
}

// Every entry of `dir`, private and, where `type` is given, of that type.
std::optional<std::string> entries_problem(const fs::path& dir, std::optional<fs::file_type> type) {
  std::vector<fs::directory_entry> entries;
  try {
    entries = list_dir(dir);
  } catch (const Failure& f) {
    return std::string(f.what());
  }
  for (const auto& entry : entries) {
    auto found = platform::private_entry_type(entry.path());
    if (!found) {
      return found.error().display();  // also one gone meanwhile: looked at again next time
    }
    if (type) {
      if (auto problem = type_problem(entry.path(), found.value(), *type)) {
        return problem;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> perch_problem(const PerchPaths& perch) {
  // An entry of the wrong type is no danger (using it fails); one that is a
  // link, or that another user could change, is.
  for (const Expected& e : expected_entries(perch)) {
    if (!e.must_be_private) {
      continue;
    }
    if (auto problem = not_private(*e.path)) {
      return problem;
    }
  }
  return not_private(perch.wake);
}

std::optional<std::string> layout_problem(const PerchPaths& perch) {
  // One look at each entry for its privacy and its type (a pelmery may hold
  // 200,000 perches).
  for (const Expected& e : expected_entries(perch)) {
    auto found = platform::private_entry_type(*e.path);
    if (!found) {
      if (found.error().kind() == platform::ErrorKind::NotFound ||
          (!e.must_be_private && found.error().kind() == platform::ErrorKind::InvalidData)) {
        continue;
      }
      return found.error().display();
    }
    if (auto problem = type_problem(*e.path, found.value(), e.type)) {
      return problem;
    }
  }
  return not_private(perch.wake);
}

bool listable(const PerchPaths& perch) {
  if (auto problem = layout_problem(perch)) {
    warn("skipping perch " + perch.id + ": " + *problem);
    return false;
  }
  return true;
}

std::optional<std::string> leftover_problem(const PerchPaths& trash) {
  if (auto problem = layout_problem(trash)) {
    return problem;
  }
  if (auto problem = entries_problem(trash.dir, std::nullopt)) {
    return problem;
  }
  for (const auto* dir : {&trash.inbox, &trash.claimed}) {
    if (auto problem = entries_problem(*dir, fs::file_type::regular)) {
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace pelm
