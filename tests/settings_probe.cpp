// A stand-in CLI that checks the isolated home the suite prepared for it.
// Built for Windows, where the CLI's path has backslashes: the suite must
// write it into settings.json with forward slashes.
//
//   settings_probe stop ID
//
// Checks that HOME and USERPROFILE name the same directory, that VESK_HOME is
// its ".vesk" child, and that .claude/settings.json and
// .claude/LIVE_AGENT_IDS.json hold exactly the expected text, with
// EXPECTED_PELM (the CLI's path, forward slashes) in settings.json. Prints
// "STOPPED:ID" on stderr and exits 0 when all holds; otherwise prints what
// differs and exits 3.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

int failures = 0;

void expect_equal(const char* what, const std::string& got, const std::string& want) {
  if (got != want) {
    std::fprintf(stderr, "%s: got [%s], want [%s]\n", what, got.c_str(), want.c_str());
    ++failures;
  }
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "<unset>";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return "<missing " + path + ">";
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "stop") {
    std::fputs("usage: settings_probe stop ID\n", stderr);
    return 2;
  }
  const std::string home = env("USERPROFILE");
  expect_equal("HOME", env("HOME"), home);
  expect_equal("VESK_HOME", env("VESK_HOME"), home + "\\.vesk");

  const std::string pelm = EXPECTED_PELM;
  expect_equal("settings.json", slurp(home + "\\.claude\\settings.json"),
               "{\"env\":{\"PELM\":\"" + pelm + "\",\"LIVE\":\"" + pelm + " live\"},\"hooks\":{}}");
  expect_equal("LIVE_AGENT_IDS.json", slurp(home + "\\.claude\\LIVE_AGENT_IDS.json"),
               "{\"ids\":[],\"last_used\":\"\"}");
  if (failures != 0) {
    return 3;
  }
  std::fprintf(stderr, "STOPPED:%s\n", argv[2]);
  return 0;
}
