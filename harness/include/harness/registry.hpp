#pragma once

// Cases that register themselves. Each HARNESS_CASE defines a case body and
// adds it to the program's registry, with its name and its position in the
// source; main hands the registry to the harness:
//
//   #include "harness/registry.hpp"
//
//   HARNESS_CASE(adds_up) {
//     HARNESS_ASSERT_EQ(1 + 1, 2);
//   }
//
//   HARNESS_CASE(slow_import, .ignore = true, .ignore_message = "needs the network") {
//     ...
//   }
//
//   HARNESS_MAIN()
//
// A name is a C++ identifier, unique in the program: two registered cases of
// one name (in two source files) stop the program before anything runs, with
// "error: two cases are named 'NAME' (FILE:LINE and FILE:LINE)" on standard
// error (the two positions in file order) and status 101. The registry is ordered by name (byte
// order), as a hand-written table must be, whatever the order of the source files.
//
// Positions: the line of HARNESS_CASE, the column at which the name begins
// and the column just past it, for the usual spelling with no space between
// "HARNESS_CASE(" and the name; the file is HARNESS_FILE (check.hpp).

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>

#include "harness/check.hpp"
#include "harness/harness.hpp"

namespace harness {

// What a registered case may set besides its name, body and position; the
// fields are those of TestCase (harness.hpp) and are given, in this order, as
// designated initializers after the name.
struct CaseOptions {
  bool ignore = false;
  std::optional<std::string_view> ignore_message = std::nullopt;
  ShouldFail should_fail = ShouldFail::No;
  std::string_view expected_text = {};
  TestKind kind = TestKind::Unit;
};

// The registered cases, ordered by name (cases of one name by file, then
// line).
std::span<const TestCase> registered_cases();

// harness::run with the registered cases, once no two of them share a name.
void run_registered(int argc, char** argv);

namespace detail {

// Adds one case to the registry while the program starts.
struct Registrar {
  Registrar(std::string_view name, const char* file, std::source_location where, TestFn body,
            const CaseOptions& options);
};

// The columns "HARNESS_CASE(" takes before the name.
inline constexpr std::uint32_t kCaseMacroWidth = 13;

}  // namespace detail
}  // namespace harness

#define HARNESS_CASE(name, ...)                                                   \
  static void harness_case_##name();                                              \
  static const ::harness::detail::Registrar harness_registrar_##name(             \
      #name, HARNESS_FILE, std::source_location::current(), &harness_case_##name, \
      ::harness::CaseOptions{__VA_ARGS__});                                       \
  static void harness_case_##name()

// The program's main: runs the registered cases with the command line.
#define HARNESS_MAIN()                     \
  int main(int argc, char** argv) {        \
    ::harness::run_registered(argc, argv); \
    return 0;                              \
  }
