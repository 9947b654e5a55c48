#include "perch_id.hpp"

#include <array>
#include <cctype>

#include "console_lines.hpp"
#include "failure.hpp"
#include "text/quoted.hpp"

namespace pelm {
namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool is_device_name(std::string_view id) {
  std::string stem = upper(id.substr(0, id.find('.')));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain) {
    if (stem == name) {
      return true;
    }
  }
  if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
      stem[3] >= '0' && stem[3] <= '9') {
    return true;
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
