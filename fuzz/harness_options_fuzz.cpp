// The harness's command line: an argument vector and an environment.
//
// Input: NUL-separated fields. The arguments come first (the program path is
// added in front); an empty field ends them, and every field after it is an
// environment entry NAME=VALUE.
//
// Properties: parsing ends with either options (or help) and no error text,
// or an error and exactly one non-empty error text; parsing the same input
// again gives the same result.

#include <map>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "options.hpp"
#include "text/utf8.hpp"

namespace {

using harness::ParseResult;

bool same(const ParseResult& a, const ParseResult& b) {
  return a.kind == b.kind && a.message == b.message && a.options == b.options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto all = fuzz::fields(fuzz::as_text(data, size));
  std::vector<std::string> args{"suite"};
  std::map<std::string, std::string, std::less<>> env;
  bool in_env = false;
  for (std::string_view f : all) {
    if (!in_env && f.empty()) {
      in_env = true;
    } else if (!in_env) {
      args.emplace_back(f);
    } else if (auto eq = f.find('='); eq != std::string_view::npos) {
      env.emplace(f.substr(0, eq), f.substr(eq + 1));
    }
  }
  // As the process environment: a value that is not UTF-8 reads as unset.
  const harness::EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end() || !text::is_valid_utf8(it->second)) {
      return std::nullopt;
    }
    return it->second;
  };

  const ParseResult first = harness::parse_args(args, lookup);
  switch (first.kind) {
    case ParseResult::Kind::Run:
      FUZZ_CHECK(first.message.empty());
      FUZZ_CHECK(!first.options.test_threads || *first.options.test_threads > 0);
      break;
    case ParseResult::Kind::Help:
      FUZZ_CHECK(first.message.empty());
      break;
    case ParseResult::Kind::Error:
    case ParseResult::Kind::Fatal:
      FUZZ_CHECK(!first.message.empty());
      break;
  }
  FUZZ_CHECK(same(first, harness::parse_args(args, lookup)));
  return 0;
}
