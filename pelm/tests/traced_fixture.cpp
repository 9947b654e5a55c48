/*
 * Wraps a pelm command line in strace or a shell and runs the result under a time limit. The
 * wrappers rewrite only the program and its arguments, so whatever else command() set up still
 * applies, and run_traced() then starts the command, waits and collects its output.
 */
#include "traced_fixture.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pelm_test {

std::optional<std::string> find_strace() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  // An empty PATH entry gives the relative name "strace", looked up in the current directory; a
  // PATH that is set but empty yields no entries at all.
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / "strace";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

bool strace_usable(const std::string& strace) {
  platform::Command probe;
  probe.program = strace;
  probe.args = {"-qq", "-o", "/dev/null", "-e", "trace=none", "--", "/bin/true"};
  auto r = platform::run_captured(probe, std::nullopt);
  // strace exits with the status of the command it traced, so 0 means that tracing worked and
  // /bin/true ran.
  return r && r.value().status.code() == 0;
}

void kill_traced(Background& tracer) {
  const auto pid = std::to_string(tracer.child().id());
  // Read before strace is stopped: once it is dead, its children get another parent and are no
  // longer listed here.
  std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
  for (long child; children >> child;) {
    ::kill(static_cast<pid_t>(child), SIGKILL);
  }
  tracer.stop();
}

CliRun PelmTracedTest::run_traced(platform::Command cmd, std::optional<std::string> input) {
  auto tracer = start(std::move(cmd), std::move(input));
  if (!tracer) {
    return {};
  }
  auto code = tracer->wait_exit(kTracedLimit);
  if (!code) {
    kill_traced(*tracer);
    ADD_FAILURE() << "a traced run did not end within " << kTracedLimit.count()
                  << " s and was killed; stderr: " << tracer->errors();
    return {-1, tracer->output(), tracer->errors()};
  }
  return {*code, tracer->output(), tracer->errors()};
}

platform::Command PelmTracedTest::traced(const std::string& strace,
                                         std::vector<std::string> strace_args,
                                         std::vector<std::string> args) {
  platform::Command cmd = command(std::move(args));
  strace_args.insert(strace_args.begin(), "-qq");
  strace_args.push_back("--");
  // Must come before cmd.program is replaced below. With {"-f"} and {"list"} the result is: strace
  // -qq -f -- pelm list.
  strace_args.push_back(cmd.program);
  strace_args.insert(strace_args.end(), cmd.args.begin(), cmd.args.end());
  cmd.program = strace;
  cmd.args = std::move(strace_args);
  // LeakSanitizer cannot work under ptrace (sanitizer builds only).
  cmd.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
  return cmd;
}

platform::Command PelmTracedTest::through_shell(const std::string& shell,
                                                std::vector<std::string> args) {
  platform::Command cmd = command(std::move(args));
  // The word after the script becomes $0 and the rest "$@", so the shell never parses pelm's
  // arguments. `shell` must bring its own separator, such as a final ";", or exec becomes one of
  // its arguments.
  std::vector<std::string> words = {"-c", shell + " exec \"$0\" \"$@\"", cmd.program};
  words.insert(words.end(), cmd.args.begin(), cmd.args.end());
  cmd.args = std::move(words);
  cmd.program = "/bin/sh";
  return cmd;
}

}  // namespace pelm_test
