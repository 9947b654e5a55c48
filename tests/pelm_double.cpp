// pelm_double: a scriptable stand-in for the pelm CLI, used to prove how
// native_pelm reports failures.
//
// By default it behaves like a pelm that passes every case of native_pelm:
// perches are directories under $VESK_HOME/pelmery, messages are files in a
// perch's inbox, and `poll` watches the inbox. The environment breaks one
// behaviour at a time:
//
//   PELM_DOUBLE_MODE  comma-separated behaviours to break (see kModes below)
//   PELM_DOUBLE_LOG   file to which every invocation appends one line:
//                     the arguments, " [sid=VALUE]" when PELM_SESSION_ID is
//                     set, and " <<INPUT>>" with the bytes read from standard
//                     input (line feeds written as \n) for commands reading it
//   PELM_DOUBLE_PIDS  file to which every invocation appends its process id
//   PELM_DOUBLE_DUMP  directory into which mode dump_home copies HOME,
//                     USERPROFILE, VESK_HOME and the two .claude files
//   PELM_DOUBLE_BREAK "N:junk" or "N:silent": the Nth invocation (counted by
//                     the lines of PELM_DOUBLE_PIDS) does nothing else but
//                     exit 97 after writing "Usage: broken run" to both
//                     outputs (junk), or exit 0 writing nothing (silent)
//
// A poll never runs longer than kPollLifetime, so no double outlives a test
// by much even when nothing stops it.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_or_empty;

constexpr auto kPollLifetime = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Every behaviour the double can break.
const std::set<std::string, std::less<>> kModes = {
    "setup_exit_2",           // setup exits 2 (marker and ready file still made)
    "setup_marker_stdout",    // setup prints READY: on stdout instead of stderr
    "no_ready_file",          // setup makes no ready file
    "ready_dir",              // setup makes ready a directory
    "stderr_ff_fe",           // stop writes only the bytes FF FE to stderr
    "stop_all_exit_1",        // stop --all exits 1
    "list_stdout_newline",    // list writes one line feed to stdout
    "resume_names_worker",    // session-resume names the worker perch too
    "resume_stderr_only",     // session-resume names perches on stderr only
    "session_resume_exit_3",  // session-resume exits 3
    "deliver_exit_2",         // deliver to a perch exits 2 (marker still written)
    "deliver_after_2_polls",  // deliver first waits (up to 5 s) until 2 polls have started
    "deliver_signal",         // deliver to a perch kills itself with SIGKILL
    "deliver_stdout_marker",  // deliver prints SENT: on stdout instead of stderr
    "deliver_invalid_utf8",   // deliver surrounds SENT: with invalid UTF-8
    "deliver_no_sent",        // deliver drops the message and prints no marker
    "no_target_exit_2",       // deliver to a missing perch exits 2
    "reply_no_marker",        // reply prints neither REPLIED: nor NO_MESSAGES:
    "reply_no_messages",      // reply always answers NO_MESSAGES: and exits 1
    "resolution_exit_2",      // the resolution error exits 2
    "no_command_hint",        // the resolution error of deliver lacks the hint
    "lowercase_resolution",   // the resolution error is written in lower case
    "commune_lower_usage",    // live commune fails with a lower-case usage line
    "psyche_usage",           // live psyche-download adds a Usage: line
    "signoff_true_as_id",     // live signoff takes "true" as the perch, exits 0
    "send_deferred_exit_1",   // send --deferred fails with exit 1
    "send_normal_exit_4",     // a normal send fails with exit 4
    "poll_reply_to_only",     // poll prints only the reply-to line of a message
    "poll_stderr_only",       // poll prints messages on stderr only
    "deferred_wakes",         // a deferred message wakes poll
    "deferred_prints",        // poll prints deferred messages at once, keeps waiting
    "poll_exits_early",       // poll exits 0 after one second, printing nothing
    "poll_never_ends",        // poll never wakes
    "poll_exit_3",            // poll exits 3 after printing
    "poll_signal",            // poll kills itself with SIGKILL after printing
    "only_real_message",      // poll prints only normal messages on waking
    "only_deferred",          // poll prints only deferred messages on waking
    "invalid_utf8_line",      // poll prints a line of invalid UTF-8 first
    "crlf",                   // poll ends its lines with CR LF
    "stderr_flood",           // poll writes 1 MiB to stderr before waiting
    "dump_home",              // copy the home's settings for inspection
};

std::set<std::string, std::less<>> g_modes;

bool mode(std::string_view name) {
  return g_modes.count(name) != 0;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

void append_to(const std::string& file, const std::string& line) {
  if (file.empty()) {
    return;
  }
  // One write per line: O_APPEND keeps concurrent writers' lines whole.
  std::FILE* f = std::fopen(file.c_str(), "ab");
  if (f != nullptr) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

std::string escape(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

void log_invocation(const std::vector<std::string>& args, const std::string* input) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    line += (i == 0 ? "" : " ") + args[i];
  }
  if (const char* sid = std::getenv("PELM_SESSION_ID")) {
    line += std::string(" [sid=") + sid + "]";
  }
  if (input != nullptr) {
    line += " <<" + escape(*input) + ">>";
  }
  append_to(env("PELM_DOUBLE_LOG"), line + "\n");
}

void err(std::string_view text) {
  std::cerr << text << std::flush;
}

void out(std::string_view text) {
  std::cout << text << std::flush;
}

fs::path pelmery() {
  return fs::path(env("VESK_HOME")) / "pelmery";
}

bool write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

void make_perch(const std::string& id) {
  const fs::path dir = pelmery() / id;
  fs::create_directories(dir / "inbox");
  if (mode("ready_dir")) {
    fs::create_directories(dir / "ready");
  } else if (!mode("no_ready_file")) {
    write_file(dir / "ready", "");
  }
  write_file(dir / "info.json", "{\"pelm_id\":\"" + id + "\",\"state\":\"listener\"}");
}

// A message file: the sender on the first line, then the body. Its name
// sorts by arrival and tells whether the message was deferred.
void store(const std::string& to, const std::string& from, const std::string& body, bool deferred) {
  const fs::path inbox = pelmery() / to / "inbox";
  fs::create_directories(inbox);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%020lld-%d-%c",
                static_cast<long long>(std::chrono::nanoseconds(now).count()),
                static_cast<int>(getpid()), deferred ? 'd' : 'n');
  const fs::path tmp = inbox / (std::string(stamp) + ".tmp");
  write_file(tmp, from + "\n" + body);
  fs::rename(tmp, inbox / (std::string(stamp) + ".msg"));
}

struct Message {
  fs::path file;
  bool deferred;
  std::string from;
  std::string body;
};

std::vector<Message> inbox_of(const std::string& id) {
  std::vector<Message> messages;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(pelmery() / id / "inbox", ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".msg") {
      continue;
    }
    const std::string content = read_or_empty(entry.path());
    const std::size_t lf = content.find('\n');
    messages.push_back({entry.path(), name.find("-d.msg") != std::string::npos,
                        content.substr(0, lf),
                        lf == std::string::npos ? "" : content.substr(lf + 1)});
  }
  std::sort(messages.begin(), messages.end(),
            [](const Message& a, const Message& b) { return a.file < b.file; });
  return messages;
}

int resolution_error(bool with_hint) {
  std::string text = "Error: Could not determine your perch";
  if (mode("lowercase_resolution")) {
    text = "error: could not determine your perch";
  }
  if (with_hint && !mode("no_command_hint")) {
    text += "; name yourself: pelm send <to> <from>";
  }
  err(text + "\n");
  return mode("resolution_exit_2") ? 2 : 1;
}

void kill_self() {
  ::kill(getpid(), SIGKILL);
}

// Writes messages as poll does, in one write: the body's lines, or only the
// reply-to line; `prefix` comes first.
void print_messages(const std::vector<Message>& messages, std::string text = "") {
  for (const Message& m : messages) {
    if (mode("poll_reply_to_only")) {
      text += "__REPLY_TO__:" + m.from + "\n";
    } else {
      text += m.body;
    }
  }
  if (mode("crlf")) {
    std::string crlf;
    for (char c : text) {
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    text = crlf;
  }
  if (mode("poll_stderr_only")) {
    err(text);
  } else {
    out(text);
  }
}

int poll(const std::vector<std::string>& args) {
  const std::string id = args.size() > 1 ? args[1] : "";
  const bool once = std::find(args.begin(), args.end(), "--once") != args.end();
  if (std::find(args.begin(), args.end(), "--setup") != args.end()) {
    make_perch(id);
  }
  if (mode("stderr_flood")) {
    err(std::string(1 << 20, 'x'));
  }
  const auto started = std::chrono::steady_clock::now();
  std::set<fs::path> shown;
  while (std::chrono::steady_clock::now() - started < kPollLifetime) {
    if (mode("poll_exits_early") &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
      return 0;
    }
    std::vector<Message> messages = inbox_of(id);
    if (mode("deferred_prints")) {
      std::vector<Message> fresh;
      for (const Message& m : messages) {
        if (m.deferred && shown.insert(m.file).second) {
          fresh.push_back(m);
        }
      }
      print_messages(fresh);
    }
    const bool wake = !mode("poll_never_ends") &&
                      std::any_of(messages.begin(), messages.end(), [](const Message& m) {
                        return !m.deferred || mode("deferred_wakes");
                      });
    if (wake) {
      std::vector<Message> shown_now;
      for (const Message& m : messages) {
        const bool skip = (mode("only_real_message") && m.deferred) ||
                          (mode("only_deferred") && !m.deferred) ||
                          (mode("deferred_prints") && m.deferred);
        if (!skip) {
          shown_now.push_back(m);
        }
        std::error_code ec;
        fs::remove(m.file, ec);
      }
      // A line of invalid UTF-8 first, written together with the messages so
      // that all of it is in the pipe before the reader sees the bad line.
      print_messages(shown_now, mode("invalid_utf8_line") ? "\xff\xfe\n" : "");
      if (once) {
        if (mode("poll_signal")) {
          kill_self();
        }
        return mode("poll_exit_3") ? 3 : 0;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return 9;
}

void dump_home() {
  const fs::path dir = env("PELM_DOUBLE_DUMP");
  if (dir.empty()) {
    return;
  }
  fs::create_directories(dir);
  const fs::path home = env("HOME");
  write_file(dir / "home", env("HOME"));
  write_file(dir / "userprofile", env("USERPROFILE"));
  write_file(dir / "vesk_home", env("VESK_HOME"));
  write_file(dir / "settings.json", read_or_empty(home / ".claude" / "settings.json"));
  write_file(dir / "LIVE_AGENT_IDS.json", read_or_empty(home / ".claude" / "LIVE_AGENT_IDS.json"));
}

// Waits until the log names `count` polls, at most 5 s.
void wait_for_polls(std::size_t count) {
  for (int i = 0; i < 1000; ++i) {
    std::istringstream log(read_or_empty(env("PELM_DOUBLE_LOG")));
    std::size_t polls = 0;
    for (std::string line; std::getline(log, line);) {
      polls += line.rfind("poll ", 0) == 0 ? 1 : 0;
    }
    if (polls >= count) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int run(const std::vector<std::string>& args) {
  const std::string cmd = args.empty() ? "" : args[0];
  const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };

  if (cmd == "poll") {
    log_invocation(args, nullptr);
    return poll(args);
  }

  // Commands that take a message or may read input read it all first.
  const bool reads_input = cmd == "deliver" || cmd == "send" || cmd == "reply" ||
                           cmd == "session-resume" || (cmd == "live" && arg(1) == "commune");
  const std::string input = reads_input ? read_stdin() : std::string();
  log_invocation(args, reads_input ? &input : nullptr);
  if (mode("dump_home")) {
    dump_home();
  }

  if (cmd == "setup" && args.size() == 2) {
    make_perch(arg(1));
    if (mode("setup_marker_stdout")) {
      out("READY:" + arg(1) + "\n");
    } else {
      err("READY:" + arg(1) + "\n");
    }
    return mode("setup_exit_2") ? 2 : 0;
  }
  if (cmd == "deliver" && (args.size() == 2 || args.size() == 3)) {
    if (mode("deliver_after_2_polls")) {
      wait_for_polls(2);
    }
    if (args.size() == 2) {
      return resolution_error(true);
    }
    if (!fs::exists(pelmery() / arg(1))) {
      err("NO_PERCH:" + arg(1) + "\n");
      return mode("no_target_exit_2") ? 2 : 1;
    }
    if (mode("deliver_no_sent")) {
      return 0;
    }
    store(arg(1), arg(2), input, false);
    if (mode("deliver_signal")) {
      kill_self();
    }
    if (mode("deliver_stdout_marker")) {
      out("SENT:" + arg(1) + "\n");
    } else if (mode("deliver_invalid_utf8")) {
      err("\xff"
          "SENT:" +
          arg(1) + "\xfe\n");
    } else {
      err("SENT:" + arg(1) + "\n");
    }
    return mode("deliver_exit_2") ? 2 : 0;
  }
  if (cmd == "send" && args.size() >= 2 && args.size() <= 4) {
    const bool deferred = std::find(args.begin(), args.end(), "--deferred") != args.end();
    if (args.size() == 2 || arg(2) == "--deferred") {
      return resolution_error(false);
    }
    if (deferred && mode("send_deferred_exit_1")) {
      err("deferred store failed\n");
      return 1;
    }
    if (!deferred && mode("send_normal_exit_4")) {
      err("normal send failed\n");
      return 4;
    }
    store(arg(1), arg(2), input, deferred);
    return 0;
  }
  if (cmd == "reply" && (args.size() == 2 || args.size() == 3)) {
    if (args.size() == 2) {
      return resolution_error(false);
    }
    if (mode("reply_no_marker")) {
      err("replied\n");
      return 0;
    }
    if (!mode("reply_no_messages") && !inbox_of(arg(2)).empty()) {
      err("REPLIED:" + arg(1) + "\n");
      return 0;
    }
    err("NO_MESSAGES:" + arg(2) + "\n");
    return mode("reply_no_messages") ? 1 : 0;
  }
  if (cmd == "stop" && args.size() == 2) {
    if (mode("stderr_ff_fe")) {
      err("\xff\xfe");
      return 0;
    }
    if (arg(1) == "--all") {
      err("STOPPED:all\n");
      return mode("stop_all_exit_1") ? 1 : 0;
    }
    err("STOPPED:" + arg(1) + "\n");
    return 0;
  }
  if (cmd == "list" && args.size() == 1) {
    if (mode("list_stdout_newline")) {
      out("\n");
    }
    err("No online listeners. Pass --all to include offline.\n");
    return 0;
  }
  if (cmd == "session-resume" && args.size() == 1) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(pelmery(), ec)) {
      const std::string info = read_or_empty(entry.path() / "info.json");
      if (mode("resume_names_worker") || info.find("\"working\"") == std::string::npos) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (mode("resume_stderr_only")) {
        err(name + "\n");
      } else {
        out(name + "\n");
      }
    }
    return mode("session_resume_exit_3") ? 3 : 0;
  }
  if (cmd == "cleanup-session" && args.size() == 1) {
    return 0;
  }
  if (cmd == "reboot" && args.size() == 1) {
    return resolution_error(false);
  }
  if (cmd == "live" && arg(1) == "commune" && args.size() == 3) {
    if (mode("commune_lower_usage")) {
      err("usage: pelm live commune <id>\n");
      return 2;
    }
    return resolution_error(false);
  }
  if (cmd == "live" && arg(1) == "psyche-download" && args.size() == 2) {
    const int code = resolution_error(false);
    if (mode("psyche_usage")) {
      err("Usage: pelm live psyche-download\n");
    }
    return code;
  }
  if (cmd == "live" && arg(1) == "signoff" && args.size() == 3) {
    if (mode("signoff_true_as_id")) {
      err("SIGNED_OFF:" + arg(2) + "\n");
      return 0;
    }
    return resolution_error(false);
  }
  err("Usage: pelm_double COMMAND [ARGS...]\n");
  return 2;
}

// PELM_DOUBLE_BREAK: the exit code when this invocation is the one to break.
std::optional<int> broken_run(const std::string& pids) {
  const std::string spec = env("PELM_DOUBLE_BREAK");
  const std::size_t colon = spec.find(':');
  if (spec.empty() || colon == std::string::npos || pids.empty()) {
    return std::nullopt;
  }
  const std::string text = read_or_empty(pids);
  const auto invocation = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (invocation != std::strtoul(spec.c_str(), nullptr, 10)) {
    return std::nullopt;
  }
  if (spec.substr(colon + 1) == "silent") {
    return 0;
  }
  out("Usage: broken run\n");
  err("Usage: broken run\n");
  return 97;
}

}  // namespace

int main(int argc, char** argv) {
  std::stringstream modes(env("PELM_DOUBLE_MODE"));
  for (std::string m; std::getline(modes, m, ',');) {
    if (m.empty()) {
      continue;
    }
    if (kModes.count(m) == 0) {
      std::cerr << "pelm_double: unknown mode '" << m << "'\n";
      return 2;
    }
    g_modes.insert(m);
  }
  const std::string pids = env("PELM_DOUBLE_PIDS");
  append_to(pids, std::to_string(getpid()) + "\n");
  if (const std::optional<int> code = broken_run(pids)) {
    return *code;
  }
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
