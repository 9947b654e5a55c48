#include "perch_layout.hpp"

#include <system_error>

#include "failure.hpp"
#include "platform/files.hpp"
#include "registry.hpp"

namespace pelm {
namespace {

// Why `path` is there but not of `type`, or nothing (missing is fine).
std::optional<std::string> wrong_type(const fs::path& path, fs::file_type type) {
  std::error_code ec;
  const fs::file_type found = fs::symlink_status(path, ec).type();
  if (found == fs::file_type::not_found || found == type) {
    return std::nullopt;
  }
  if (ec) {
    return path.string() + " cannot be examined: " + ec.message();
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

std::optional<std::string> types_problem(const PerchPaths& perch) {
  for (const auto* dir :
       {&perch.dir, &perch.inbox, &perch.tmp, &perch.claimed, &perch.read, &perch.corrupt}) {
    if (auto problem = wrong_type(*dir, fs::file_type::directory)) {
      return problem;
    }
  }
  for (const auto* file : {&perch.ready, &perch.info, &perch.lock, &perch.stop_request,
                           &perch.notes, &perch.history_index}) {
    if (auto problem = wrong_type(*file, fs::file_type::regular)) {
      return problem;
    }
  }
  return std::nullopt;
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
    if (auto problem = not_private(entry.path())) {
      return problem;
    }
    if (type) {
      if (auto problem = wrong_type(entry.path(), *type)) {
        return problem;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> layout_problem(const PerchPaths& perch) {
  if (auto problem = perch_problem(perch)) {
    return problem;
  }
  return types_problem(perch);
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
