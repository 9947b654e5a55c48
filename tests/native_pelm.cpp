// native_pelm: the end-to-end acceptance suite for the pelm CLI.
//
// Every case creates a fresh isolated home, writes the fixture files the CLI
// reads there, runs the CLI at PELM_BIN as a child process with HOME,
// USERPROFILE and VESK_HOME pointing into that home, and checks exit codes
// and marker text. The harness selects, runs and reports the cases.
//
// Layout rule: every case is declared with CASE(name) at the start of a line,
// so its name begins at column kNameColumn; the case table at the end of the
// file takes each declaration's line from the declaration itself.
//
// Contents, in order, each part under a "// ----" banner:
//   helpers    file-system steps, the isolated home (setup_home), running
//              the CLI (pelm_cmd), background listeners and their output
//   cases      from "Case declarations" on: empty state; setup and session
//              resume; delivery and reply; listeners; the deferred send;
//              identity resolution (run_expecting); the live command group
//   table      the case table, ordered by name, and main

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "platform/leftovers.hpp"
#include "platform/process.hpp"
#include "platform/temp_dir.hpp"
#include "text/quoted.hpp"
#include "text/utf8.hpp"

#ifndef PELM_BIN
#error "PELM_BIN must be defined as the absolute path of the CLI under test"
#endif

namespace {

namespace fs = std::filesystem;
using platform::Output;
using platform::Result;
using platform::Status;
using platform::SysError;

// The CLI under test, fixed when the suite is built.
constexpr std::string_view kPelmBin = PELM_BIN;

// ---------------------------------------------------------------------------
// Small file-system steps, reported as system errors.

SysError error_from(const std::error_code& ec, const fs::path& path) {
  return SysError::from_os(ec.value()).with_context(path.string());
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return error_from(ec, dir);
  }
  return platform::ok_status();
}

// Creates or truncates the file and writes exactly these bytes.
Status write_file(const fs::path& file, std::string_view bytes) {
  errno = 0;
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (f) {
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
  }
  if (!f) {
    const int code = errno != 0 ? errno : EIO;
    return error_from(std::error_code(code, std::generic_category()), file);
  }
  return platform::ok_status();
}

// ---------------------------------------------------------------------------
// The isolated home: ".tmp" plus 6 random letters or digits, created in the
// temporary directory, removed with everything in it when its owner ends.

class IsolatedHome {
 public:
  // `registered`: so that a run ended early (fail fast, an interrupt)
  // removes it too.
  IsolatedHome(fs::path path, platform::LeftoverDir registered)
      : path_(std::move(path)), registered_(std::move(registered)) {}
  IsolatedHome(IsolatedHome&& other) noexcept
      : path_(std::exchange(other.path_, fs::path())), registered_(std::move(other.registered_)) {}
  IsolatedHome& operator=(IsolatedHome&&) = delete;
  IsolatedHome(const IsolatedHome&) = delete;
  IsolatedHome& operator=(const IsolatedHome&) = delete;
  ~IsolatedHome() {
    if (!path_.empty()) {
      // Whatever cannot be removed stays on disk; the case's outcome stands.
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  platform::LeftoverDir registered_;
};

std::string random_home_name() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng = [] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(), device(), device(),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) {
    name += kAlphabet[pick(rng)];
  }
  return name;
}

// Creates a new directory with a random name directly in `parent`: a name
// that exists already is drawn again, at most 65536 times in all.
Result<IsolatedHome> create_isolated_home(const fs::path& parent) {
  constexpr int kAttempts = 65536;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fs::path candidate = parent / random_home_name();
    std::error_code ec;
    if (std::optional<platform::LeftoverDir> made = platform::LeftoverDir::create(candidate, ec)) {
      IsolatedHome home(std::move(candidate), std::move(*made));
      // Only this user needs the home; other users keep out of it.
      fs::permissions(home.path(), fs::perms::owner_all, ec);
      return home;
    }
    if (ec && ec != std::errc::file_exists) {
      return error_from(ec, candidate);
    }
  }
  return SysError::custom(platform::ErrorKind::AlreadyExists, "too many temporary files exist")
      .with_context(parent.string());
}

// The CLI's path as settings.json names it: forward slashes, and written as a
// JSON string body (quotes and control characters escaped, which leaves every
// ordinary path unchanged).
std::string settings_path(std::string_view bin) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bin) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += '/';
    } else if (c == '"') {
      out += "\\\"";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string settings_json(std::string_view bin) {
  const std::string path = settings_path(bin);
  return "{\"env\":{\"PELM\":\"" + path + "\",\"LIVE\":\"" + path + " live\"},\"hooks\":{}}";
}

constexpr std::string_view kLiveAgentIds = "{\"ids\":[],\"last_used\":\"\"}";

// A failed step is reported at the call in the case.
IsolatedHome setup_home(std::source_location at = std::source_location::current()) {
  IsolatedHome home =
      HARNESS_REQUIRE_AT(HARNESS_CALLER(at), create_isolated_home(platform::temp_dir()));
  const fs::path claude = home.path() / ".claude";
  HARNESS_REQUIRE_AT(HARNESS_CALLER(at), create_dirs(claude));
  HARNESS_REQUIRE_AT(HARNESS_CALLER(at),
                     write_file(claude / "settings.json", settings_json(kPelmBin)));
  HARNESS_REQUIRE_AT(HARNESS_CALLER(at), write_file(claude / "LIVE_AGENT_IDS.json", kLiveAgentIds));
  return home;
}

// ---------------------------------------------------------------------------
// Running the CLI.

// The three variables that point a CLI process into the isolated home.
std::vector<platform::EnvChange> home_env(const fs::path& home) {
  return {{"HOME", home.string()},
          {"USERPROFILE", home.string()},
          {"VESK_HOME", (home / ".vesk").string()}};
}

// One CLI run: program, arguments, environment changes and input bytes.
class PelmRun {
 public:
  explicit PelmRun(const fs::path& home) {
    cmd_.program = std::string(kPelmBin);
    cmd_.env = home_env(home);
  }

  PelmRun& arg(std::string_view a) {
    cmd_.args.emplace_back(a);
    return *this;
  }
  PelmRun& args(std::initializer_list<std::string_view> list) {
    for (std::string_view a : list) {
      arg(a);
    }
    return *this;
  }
  PelmRun& env_remove(std::string_view name) {
    cmd_.env.push_back({std::string(name), std::nullopt});
    return *this;
  }
  PelmRun& input(std::string_view bytes) {
    input_ = std::string(bytes);
    return *this;
  }

  // Captured run: all three streams piped, the input written and closed,
  // both outputs read to their end, then the exit status.
  Result<Output> run() const {
    return platform::run_captured(cmd_,
                                  input_ ? std::optional<std::string_view>(*input_) : std::nullopt);
  }

 private:
  platform::Command cmd_;
  std::optional<std::string> input_;
};

PelmRun pelm_cmd(const fs::path& home) {
  return PelmRun(home);
}

// Best-effort run: waits for the process and ignores every outcome.
void run_best_effort(const PelmRun& run) {
  (void)run.run();
}

std::string stderr_text(const Output& out) {
  return text::decode_lossy(out.err);
}

std::string stdout_text(const Output& out) {
  return text::decode_lossy(out.out);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Background listener: a CLI process started directly and left running while
// the case goes on. Its stdout is piped to the case; its stderr is drained on
// a thread of its own so that a talkative listener never stalls on a full
// pipe. A listener still running when its handle goes (a failed case) is
// stopped (killed and collected), so no process outlives its case.

class BackgroundListener {
 public:
  static Result<BackgroundListener> start(const fs::path& home,
                                          std::initializer_list<std::string_view> args) {
    platform::Command cmd;
    cmd.program = std::string(kPelmBin);
    for (std::string_view a : args) {
      cmd.args.emplace_back(a);
    }
    cmd.env = home_env(home);
    cmd.in = platform::Stdio::Inherit;
    cmd.out = platform::Stdio::Pipe;
    cmd.err = platform::Stdio::Pipe;
    Result<platform::Child> child = platform::Child::spawn(cmd);
    if (!child) {
      return child.error();
    }
    return BackgroundListener(std::move(child).value());
  }

  BackgroundListener(BackgroundListener&&) noexcept = default;
  BackgroundListener& operator=(BackgroundListener&&) = delete;
  BackgroundListener(const BackgroundListener&) = delete;
  BackgroundListener& operator=(const BackgroundListener&) = delete;

  ~BackgroundListener() {
    if (child_) {
      (void)child_->stop();
    }
  }

  // Hands the read end of the listener's stdout to the caller.
  std::optional<platform::PipeReader> take_stdout() { return child_->take_stdout(); }

  // Does not block: the status once the listener has ended, else nothing.
  Result<std::optional<platform::ExitStatus>> try_wait() { return child_->try_wait(); }

  Status kill() { return child_->kill(); }

  Result<platform::ExitStatus> wait() { return child_->wait(); }

  // Reads stdout and the drained stderr to their end, then waits. A waiting
  // error is the result; a reading error fails the case as a required step,
  // reported at the call in the case.
  Result<Output> wait_and_collect(std::source_location at = std::source_location::current()) {
    platform::StreamDrain out(child_->take_stdout());
    Result<std::string> out_bytes = out.finish();
    Result<std::string> err_bytes = err_.finish();
    Result<platform::ExitStatus> status = wait();
    if (!status) {
      return status.error();
    }
    return Output{status.value(), HARNESS_REQUIRE_AT(HARNESS_CALLER(at), std::move(out_bytes)),
                  HARNESS_REQUIRE_AT(HARNESS_CALLER(at), std::move(err_bytes))};
  }

 private:
  explicit BackgroundListener(platform::Child child)
      : child_(std::make_unique<platform::Child>(std::move(child))), err_(child_->take_stderr()) {}

  // Declared before the drain, which is made from its stderr.
  std::unique_ptr<platform::Child> child_;
  platform::StreamDrain err_;
};

// ---------------------------------------------------------------------------
// Capture of a running listener's stdout, line by line.

class CaptureBuffer {
 public:
  void append_line(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(line);
    text_ += '\n';
  }
  std::string snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Copies each line of the pipe into the buffer, without its line feed and the
// carriage return before it, until the end of the stream, a read error or a
// line that is not UTF-8. The lock is taken for one append at a time.
void copy_lines(platform::PipeReader pipe, const std::shared_ptr<CaptureBuffer>& capture) {
  constexpr std::size_t kReadBuffer = 8192;
  std::vector<char> buf(kReadBuffer);
  std::size_t begin = 0;
  std::size_t end = 0;
  bool eof = false;
  while (true) {
    std::string line;
    bool complete = false;
    while (!complete) {
      if (begin == end) {
        if (eof) {
          break;
        }
        Result<std::size_t> n = pipe.read(buf);
        if (!n) {
          return;
        }
        begin = 0;
        end = n.value();
        if (end == 0) {
          eof = true;
          continue;
        }
      }
      const auto first = buf.begin() + static_cast<std::ptrdiff_t>(begin);
      const auto last = buf.begin() + static_cast<std::ptrdiff_t>(end);
      const auto lf = std::find(first, last, '\n');
      complete = lf != last;
      const auto stop = complete ? lf + 1 : last;
      line.append(first, stop);
      begin = static_cast<std::size_t>(stop - buf.begin());
    }
    if (line.empty() || !text::is_valid_utf8(line)) {
      return;
    }
    if (line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
    }
    capture->append_line(line);
  }
}

// The thread running copy_lines. It owns the pipe; only a passing case waits
// for its end, any other outcome leaves it to end once the pipe closes.
class LineReader {
 public:
  LineReader(platform::PipeReader pipe, std::shared_ptr<CaptureBuffer> capture)
      : thread_([pipe = std::move(pipe), capture = std::move(capture)]() mutable {
          copy_lines(std::move(pipe), capture);
        }) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() {
    if (thread_.joinable()) {
      thread_.detach();
    }
  }

  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::thread thread_;
};

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------------------
// Case declarations. CASE must stand at the start of its line.

#define CASE(name)                                \
  constexpr std::uint32_t name##_line = __LINE__; \
  void name()

// Column of the first character of a case name in its declaration.
constexpr std::uint32_t kNameColumn = sizeof("CASE(");

// ---------------------------------------------------------------------------
// Empty state: nothing has ever been set up in the home.

CASE(native_list_empty) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path()).arg("list").run(), "failed to run pelm list");
  HARNESS_ASSERT_EQ(out.status.code(), 0, "list empty should exit 0");
  HARNESS_ASSERT(out.out.empty(), "list empty stdout should be empty");
  HARNESS_ASSERT(contains(stderr_text(out), "No online listeners. Pass --all to include offline."),
                 "list_empty stderr should contain the LIST-05 hint, got: {}", stderr_text(out));
}

CASE(native_stop_nonexistent) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path()).args({"stop", "nosuchid"}).run(),
                               "failed to run pelm stop nosuchid");
  HARNESS_ASSERT(contains(stderr_text(out), "STOPPED:nosuchid"),
                 "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: {}",
                 stderr_text(out));
}

CASE(native_stop_all) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path()).args({"stop", "--all"}).run(),
                               "failed to run pelm stop --all");
  HARNESS_ASSERT_EQ(out.status.code(), 0, "stop --all should exit 0");
  HARNESS_ASSERT(contains(stderr_text(out), "STOPPED:all"),
                 "stop_all stderr should contain 'STOPPED:all', got: {}", stderr_text(out));
}

CASE(native_cleanup_session_empty) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path()).arg("cleanup-session").run(),
                               "failed to run pelm cleanup-session");
  HARNESS_ASSERT_EQ(out.status.code(), 0, "cleanup-session empty should exit 0");
}

CASE(native_session_resume_empty) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path()).arg("session-resume").run(),
                               "failed to run pelm session-resume");
  HARNESS_ASSERT_EQ(out.status.code(), 0, "session-resume empty should exit 0");
}

// ---------------------------------------------------------------------------
// Setup and session resume.

CASE(native_setup) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "testid"}).run(),
                               "failed to run pelm setup testid");
  HARNESS_ASSERT_EQ(out.status.code(), 0, "setup should exit 0");
  HARNESS_ASSERT(contains(stderr_text(out), "READY:testid"),
                 "setup stderr should contain 'READY:testid', got: {}", stderr_text(out));
  HARNESS_ASSERT(fs::exists(home.path() / ".vesk/pelmery/testid/ready"));
}

constexpr std::string_view kListenerInfo =
    "{\"pelm_id\":\"testbird\",\"pid\":999999,\"mode\":\"listen\",\"started\":\"2026-01-01T00:00:"
    "00Z\",\"session_id\":\"test-session\",\"state\":\"listener\"}";
constexpr std::string_view kWorkerInfo =
    "{\"pelm_id\":\"testbird-w1\",\"pid\":999999,\"mode\":\"listen\",\"started\":\"2026-01-01T00:"
    "00:00Z\",\"session_id\":\"test-session\",\"state\":\"working\"}";

CASE(native_session_resume_skip_worker) {
  IsolatedHome home = setup_home();
  const fs::path pelmery = home.path() / ".vesk" / "pelmery";
  HARNESS_REQUIRE(create_dirs(pelmery));
  HARNESS_REQUIRE(create_dirs(pelmery / "testbird" / "inbox"));
  HARNESS_REQUIRE(write_file(pelmery / "testbird" / "ready", ""));
  HARNESS_REQUIRE(write_file(pelmery / "testbird" / "info.json", kListenerInfo));
  HARNESS_REQUIRE(create_dirs(pelmery / "testbird-w1" / "inbox"));
  HARNESS_REQUIRE(write_file(pelmery / "testbird-w1" / "ready", ""));
  HARNESS_REQUIRE(write_file(pelmery / "testbird-w1" / "info.json", kWorkerInfo));
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path()).arg("session-resume").input("").run(),
                               "failed to run pelm session-resume");
  HARNESS_ASSERT(contains(stdout_text(out), "testbird"),
                 "session-resume should include normal perch 'testbird', got: {}",
                 stdout_text(out));
  HARNESS_ASSERT(!contains(stdout_text(out), "testbird-w1"),
                 "session-resume should NOT include worker perch 'testbird-w1', got: {}",
                 stdout_text(out));
}

// ---------------------------------------------------------------------------
// Delivery and reply.

CASE(native_deliver) {
  IsolatedHome home = setup_home();
  (void)HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "recvr"}).run(), "setup recvr failed");
  Output out = HARNESS_REQUIRE(
      pelm_cmd(home.path()).args({"deliver", "recvr", "senderid"}).input("hello world\n").run(),
      "deliver failed");
  HARNESS_ASSERT_EQ(out.status.code(), 0, "deliver should exit 0");
  HARNESS_ASSERT(contains(stderr_text(out), "SENT:recvr"),
                 "deliver stderr should contain 'SENT:recvr', got: {}", stderr_text(out));
  run_best_effort(pelm_cmd(home.path()).args({"stop", "recvr"}));
}

CASE(native_deliver_no_target) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(
      pelm_cmd(home.path()).args({"deliver", "nosuchid", "fromid"}).input("msg\n").run(),
      "deliver_no_target failed");
  HARNESS_ASSERT_EQ(out.status.code(), 1, "deliver to nonexistent should exit 1");
  HARNESS_ASSERT(contains(stderr_text(out), "NO_PERCH:nosuchid"),
                 "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: {}",
                 stderr_text(out));
}

CASE(native_reply) {
  IsolatedHome home = setup_home();
  (void)HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "replier"}).run());
  (void)HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "target"}).run());
  (void)HARNESS_REQUIRE(pelm_cmd(home.path())
                            .args({"deliver", "replier", "target"})
                            .input("original message\n")
                            .run());
  Output out = HARNESS_REQUIRE(
      pelm_cmd(home.path()).args({"reply", "target", "replier"}).input("reply body\n").run(),
      "reply failed");
  HARNESS_ASSERT(
      contains(stderr_text(out), "REPLIED:") || contains(stderr_text(out), "NO_MESSAGES:"),
      "reply stderr should contain REPLIED or NO_MESSAGES, got: {}", stderr_text(out));
  run_best_effort(pelm_cmd(home.path()).args({"stop", "replier"}));
  run_best_effort(pelm_cmd(home.path()).args({"stop", "target"}));
}

// ---------------------------------------------------------------------------
// Listeners.

CASE(native_poll_and_deliver) {
  IsolatedHome home = setup_home();
  BackgroundListener listener = HARNESS_REQUIRE(
      BackgroundListener::start(home.path(), {"poll", "p2ptest", "--setup", "--once"}),
      "failed to spawn poll");
  sleep_ms(500);
  Output sent = HARNESS_REQUIRE(
      pelm_cmd(home.path()).args({"deliver", "p2ptest", "sender"}).input("hello via tcp\n").run(),
      "deliver failed");
  HARNESS_ASSERT(contains(stderr_text(sent), "SENT:p2ptest"),
                 "deliver should confirm SENT:p2ptest, got: {}", stderr_text(sent));
  Output polled = HARNESS_REQUIRE(listener.wait_and_collect(), "failed to wait for poll");
  HARNESS_ASSERT(contains(stdout_text(polled), "hello via tcp"),
                 "poll should have received the message, got stdout: {}", stdout_text(polled));
}

CASE(native_spool_fallback) {
  IsolatedHome home = setup_home();
  (void)HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "spooltest"}).run(),
                        "setup spooltest failed");
  Output sent = HARNESS_REQUIRE(pelm_cmd(home.path())
                                    .args({"deliver", "spooltest", "sender2"})
                                    .input("spooled message\n")
                                    .run(),
                                "deliver to spooltest failed");
  HARNESS_ASSERT_EQ(sent.status.code(), 0);
  BackgroundListener poll =
      HARNESS_REQUIRE(BackgroundListener::start(home.path(), {"poll", "spooltest", "--once"}),
                      "failed to spawn poll for spool test");
  Output polled = HARNESS_REQUIRE(poll.wait_and_collect(), "failed to wait for poll spool");
  HARNESS_ASSERT(contains(stdout_text(polled), "spooled message") ||
                     contains(stdout_text(polled), "__REPLY_TO__:sender2"),
                 "poll should have received the spooled message, got stdout: {}",
                 stdout_text(polled));
}

// ---------------------------------------------------------------------------
// A deferred send leaves an idle listener asleep; a normal send wakes it and
// it drains both messages.

CASE(deferred_send_does_not_wake_idle_poll) {
  IsolatedHome home = setup_home();
  BackgroundListener listener = HARNESS_REQUIRE(
      BackgroundListener::start(home.path(), {"poll", "parent", "--setup", "--once"}),
      "failed to spawn poll parent");
  std::optional<platform::PipeReader> listener_out = listener.take_stdout();
  HARNESS_ASSERT(listener_out.has_value(), "poll stdout missing");
  auto capture = std::make_shared<CaptureBuffer>();
  LineReader reader(std::move(*listener_out), capture);

  sleep_ms(500);
  Output deferred = HARNESS_REQUIRE(pelm_cmd(home.path())
                                        .args({"send", "parent", "notifier", "--deferred"})
                                        .input("DEFERRED_NOTICE\n")
                                        .run(),
                                    "pelm send --deferred failed");
  HARNESS_ASSERT_EQ(
      deferred.status.code(), 0,
      harness::format("pelm send --deferred should exit 0; stderr: {}", stderr_text(deferred)));

  sleep_ms(1500);
  Result<std::optional<platform::ExitStatus>> quiet = listener.try_wait();
  HARNESS_ASSERT(quiet.ok(), "try_wait failed: {}", quiet.error().display());
  HARNESS_ASSERT(!quiet.value().has_value(),
                 "poll child exited early after deferred send (status: {}); stdout captured: {}",
                 quiet.value()->debug(), text::quoted(capture->snapshot()));
  const std::string after_quiet = capture->snapshot();
  HARNESS_ASSERT(!contains(after_quiet, "DEFERRED_NOTICE"),
                 "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: {}",
                 text::quoted(after_quiet));

  Output normal = HARNESS_REQUIRE(
      pelm_cmd(home.path()).args({"send", "parent", "notifier"}).input("REAL_MESSAGE\n").run(),
      "pelm send failed");
  HARNESS_ASSERT_EQ(
      normal.status.code(), 0,
      harness::format("pelm send (normal) should exit 0; stderr: {}", stderr_text(normal)));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    Result<std::optional<platform::ExitStatus>> status = listener.try_wait();
    HARNESS_ASSERT(status.ok(), "try_wait failed: {}", status.error().display());
    if (status.value()) {
      HARNESS_ASSERT(status.value()->code() == 0, "poll should exit successfully; got: {}",
                     status.value()->debug());
      ended = true;
      break;
    }
    sleep_ms(100);
  }

  if (!ended) {
    (void)listener.kill();
    (void)listener.wait();
    harness::fail(harness::format("normal send did not wake poll within 2 s; captured stdout: {}",
                                  text::quoted(capture->snapshot())),
                  HARNESS_HERE);
  }
  reader.join();
  const std::string drained = capture->snapshot();
  HARNESS_ASSERT(contains(drained, "REAL_MESSAGE"),
                 "poll must deliver REAL_MESSAGE on normal send; got: {}", text::quoted(drained));
  HARNESS_ASSERT(contains(drained, "DEFERRED_NOTICE"),
                 "on wake, poll should drain all messages incl. deferred; got: {}",
                 text::quoted(drained));
}

// ---------------------------------------------------------------------------
// Identity resolution: commands that need the caller's own perch, run
// without PELM_SESSION_ID.

// What one captured run must show, checked in this order: that it could be
// run (else `run_failed`), its exit code (else `code_message`), and a text
// on stderr (else `text_message`, its {} filled with the decoded stderr).
struct Expected {
  std::string run_failed;
  int code;
  std::string code_message;
  std::string on_stderr;
  std::string text_message;
};

// The command `what` could not determine the caller's perch. The text
// message, unless given, is "WHAT should show resolution error, got: {}".
Expected unresolved(const std::string& what, std::string text_message = {}) {
  if (text_message.empty()) {
    text_message = what + " should show resolution error, got: {}";
  }
  return {what + " failed", 1, what + " should exit 1 when resolution fails",
          "Could not determine your perch", std::move(text_message)};
}

// Makes the captured run and checks it; returns the decoded stderr. A failed
// check is reported at the call in the case.
std::string run_expecting(const PelmRun& run, const Expected& expected,
                          std::source_location at = std::source_location::current()) {
  Output out = HARNESS_REQUIRE_AT(HARNESS_CALLER(at), run.run(), expected.run_failed);
  HARNESS_ASSERT_EQ_AT(HARNESS_CALLER(at), out.status.code(), expected.code, expected.code_message);
  std::string err = stderr_text(out);
  HARNESS_ASSERT_AT(HARNESS_CALLER(at), contains(err, expected.on_stderr), expected.text_message,
                    err);
  return err;
}

CASE(native_deliver_without_from_arg_resolution_error) {
  IsolatedHome home = setup_home();
  (void)HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "targetid"}).run(), "setup failed");
  const std::string err = run_expecting(
      pelm_cmd(home.path())
          .args({"deliver", "targetid"})
          .env_remove("PELM_SESSION_ID")
          .input("test message\n"),
      unresolved("deliver without from",
                 "deliver without from stderr should contain resolution error, got: {}"));
  HARNESS_ASSERT(contains(err, "pelm send"), "error should contain command hint, got: {}", err);
  run_best_effort(pelm_cmd(home.path()).args({"stop", "targetid"}));
}

CASE(native_deliver_with_both_args_backward_compat) {
  IsolatedHome home = setup_home();
  (void)HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "recvbc"}).run(), "setup failed");
  run_expecting(pelm_cmd(home.path()).args({"deliver", "recvbc", "frombc"}).input("compat test\n"),
                {"deliver with both args failed", 0, "deliver with both args should exit 0",
                 "SENT:recvbc", "deliver with both args should succeed, got: {}"});
  run_best_effort(pelm_cmd(home.path()).args({"stop", "recvbc"}));
}

CASE(native_reply_without_my_id_resolution_error) {
  IsolatedHome home = setup_home();
  run_expecting(pelm_cmd(home.path())
                    .args({"reply", "sometarget"})
                    .env_remove("PELM_SESSION_ID")
                    .input("reply body\n"),
                unresolved("reply without my_id"));
}

CASE(native_send_without_from_resolution_error) {
  IsolatedHome home = setup_home();
  run_expecting(pelm_cmd(home.path())
                    .args({"send", "sometarget"})
                    .env_remove("PELM_SESSION_ID")
                    .input("send body\n"),
                unresolved("send without from"));
}

CASE(native_reboot_without_id_resolution_error) {
  IsolatedHome home = setup_home();
  run_expecting(pelm_cmd(home.path()).arg("reboot").env_remove("PELM_SESSION_ID"),
                unresolved("reboot without id"));
}

// ---------------------------------------------------------------------------
// The live command group without a session identity.

CASE(native_live_commune_without_self_id_resolution_error) {
  IsolatedHome home = setup_home();
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path())
                                   .args({"live", "commune", "hello"})
                                   .env_remove("PELM_SESSION_ID")
                                   .input("world")
                                   .run(),
                               "commune without self_id failed");
  HARNESS_ASSERT(!contains(stderr_text(out), "Usage:") && !contains(stderr_text(out), "usage:"),
                 "commune without self_id should not produce usage error, got: {}",
                 stderr_text(out));
}

CASE(native_live_commune_with_explicit_id) {
  IsolatedHome home = setup_home();
  (void)HARNESS_REQUIRE(pelm_cmd(home.path()).args({"setup", "communer"}).run(), "setup failed");
  Output out = HARNESS_REQUIRE(pelm_cmd(home.path())
                                   .args({"live", "commune", "communer"})
                                   .env_remove("PELM_SESSION_ID")
                                   .input("my commune message")
                                   .run(),
                               "commune with explicit id failed");
  HARNESS_ASSERT(!contains(stderr_text(out), "Usage:"),
                 "commune with explicit id should not produce usage error, got: {}",
                 stderr_text(out));
  run_best_effort(pelm_cmd(home.path()).args({"stop", "communer"}));
}

CASE(native_live_psyche_download_without_self_id_resolution_error) {
  IsolatedHome home = setup_home();
  const std::string err = run_expecting(
      pelm_cmd(home.path()).args({"live", "psyche-download"}).env_remove("PELM_SESSION_ID"),
      unresolved("psyche-download without self_id"));
  HARNESS_ASSERT(!contains(err, "Usage:"),
                 "psyche-download without self_id should not show usage error, got: {}", err);
}

CASE(native_live_signoff_with_true_as_first_arg) {
  IsolatedHome home = setup_home();
  const std::string err = run_expecting(
      pelm_cmd(home.path()).args({"live", "signoff", "true"}).env_remove("PELM_SESSION_ID"),
      unresolved("signoff true", "signoff true should attempt resolution and show error, got: {}"));
  HARNESS_ASSERT(!contains(err, "Usage:"), "signoff true should not show usage error, got: {}",
                 err);
}

// ---------------------------------------------------------------------------
// The case table, ordered by name.

constexpr harness::TestCase entry(std::string_view name, harness::TestFn fn, std::uint32_t line) {
  harness::TestCase c;
  c.name = name;
  c.source_file = HARNESS_FILE;
  c.start_line = line;
  c.start_col = kNameColumn;
  c.end_line = line;
  c.end_col = kNameColumn + static_cast<std::uint32_t>(name.size());
  c.kind = harness::TestKind::Integration;
  c.test = fn;
  return c;
}

#define ENTRY(name) entry(#name, &(name), name##_line)

constexpr harness::TestCase kCases[] = {
    ENTRY(deferred_send_does_not_wake_idle_poll),
    ENTRY(native_cleanup_session_empty),
    ENTRY(native_deliver),
    ENTRY(native_deliver_no_target),
    ENTRY(native_deliver_with_both_args_backward_compat),
    ENTRY(native_deliver_without_from_arg_resolution_error),
    ENTRY(native_list_empty),
    ENTRY(native_live_commune_with_explicit_id),
    ENTRY(native_live_commune_without_self_id_resolution_error),
    ENTRY(native_live_psyche_download_without_self_id_resolution_error),
    ENTRY(native_live_signoff_with_true_as_first_arg),
    ENTRY(native_poll_and_deliver),
    ENTRY(native_reboot_without_id_resolution_error),
    ENTRY(native_reply),
    ENTRY(native_reply_without_my_id_resolution_error),
    ENTRY(native_send_without_from_resolution_error),
    ENTRY(native_session_resume_empty),
    ENTRY(native_session_resume_skip_worker),
    ENTRY(native_setup),
    ENTRY(native_spool_fallback),
    ENTRY(native_stop_all),
    ENTRY(native_stop_nonexistent),
};

static_assert(std::size(kCases) == 22);
static_assert(std::ranges::is_sorted(kCases, {}, &harness::TestCase::name),
              "the case table is ordered by name");

}  // namespace

int main(int argc, char** argv) {
  harness::run(argc, argv, kCases);
  return 0;
}
