/*
 * Tells whether a string may serve as a perch id and, if not, why. id_problem() applies its checks
 * in order and returns the first reason found; the yes/no test and the throwing check both build
 * on it, so they cannot disagree.
 */
#include "perch_id.hpp"

#include <array>
#include <cctype>

#include "console_lines.hpp"
#include "failure.hpp"
#include "text/quoted.hpp"

namespace pelm {
namespace {

bool is_id_char(char c) {
  return kIdChars.find(c) != std::string_view::npos;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool is_device_name(std::string_view id) {
  // Only the part before the first dot counts, in upper case, because Windows reserves a device
  // name whatever its case or extension: "nul.txt" gives "NUL" and is refused.
  std::string stem = upper(id.substr(0, id.find('.')));
  for (auto name : kDeviceNames) {
    if (stem == name) {
      return true;
    }
  }
  for (auto name : kNumberedDeviceNames) {
    // Exactly one digit must follow: "com1" is refused, "COM" and "COM10" pass.
    if (stem.size() == name.size() + 1 && stem.starts_with(name) && stem.back() >= '0' &&
        stem.back() <= '9') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> id_problem(std::string_view id) {
  if (id.empty()) {
    return "it is empty";
  }
  if (id.size() > kMaxIdLength) {
    return "it is longer than " + std::to_string(kMaxIdLength) + " characters";
  }
  for (char c : id) {
    if (!is_id_char(c)) {
      return "only letters, digits, '.', '_' and '-' are allowed";
    }
  }
  // front() and back() need the empty id refused above.
  if (id.front() == '-' || id.front() == '.') {
    return "it must not start with '-' or '.'";
  }
  if (id.back() == '.') {
    return "it must not end with '.'";
  }
  if (is_device_name(id)) {
    return "it is a reserved device name";
  }
  return std::nullopt;
}

bool is_valid_id(std::string_view id) {
  return !id_problem(id).has_value();
}

void require_valid_id(std::string_view id, std::string_view role) {
  if (auto problem = id_problem(id)) {
    throw Failure(kExitUsage, "pelm: invalid " + std::string(role) + " " +
                                  text::quoted(shortened(id)) + ": " + *problem);
  }
}

}  // namespace pelm
