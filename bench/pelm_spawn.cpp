// Spawn times of whole programs, for bench/pelm.sh:
//   bench_pelm_spawn RUNS INPUT_FILE 'CMD ARGS...' ['CMD ARGS...' ...]
// Starts each command directly (no shell) with standard input read from
// INPUT_FILE and standard output and error going to /dev/null, RUNS times
// each after 20 warm-up runs, taking the commands in turn so that changing
// load on the machine falls on all of them alike. Words of a command are
// separated by spaces; leading NAME=VALUE words are added to its
// environment. Prints one line per command: its median wall time in
// milliseconds, then the command.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> words_of(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

// Wall time of one run in milliseconds, or a negative value when the command
// could not be run.
double run_once(const std::vector<std::string>& words, const char* input) {
  std::vector<char*> argv;
  std::vector<char*> env;
  for (const auto& w : words) {
    bool setting = argv.empty() && w.find('=') != std::string::npos;
    (setting ? env : argv).push_back(const_cast<char*>(w.c_str()));
  }
  argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e) {
    env.push_back(*e);
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  auto end = Clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s RUNS INPUT_FILE 'CMD ARGS...'...\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const char* input = argv[2];
  std::vector<std::vector<std::string>> commands;
  for (int i = 3; i < argc; ++i) {
    commands.push_back(words_of(argv[i]));
  }
  std::vector<std::vector<double>> times(commands.size());
  for (int r = -20; r < runs; ++r) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      double ms = run_once(commands[c], input);
      if (ms < 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[3 + c]);
        return 1;
      }
      if (r >= 0) {
        times[c].push_back(ms);
      }
    }
  }
  for (std::size_t c = 0; c < commands.size(); ++c) {
    auto& t = times[c];
    std::sort(t.begin(), t.end());
    std::printf("%.4f %s\n", t[t.size() / 2], argv[3 + c]);
  }
  return 0;
}
