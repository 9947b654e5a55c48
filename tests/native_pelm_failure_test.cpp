// How native_pelm fails: builds of the suite run single cases against
// pelm_double (a stand-in CLI told by PELM_DOUBLE_MODE which behaviour to
// break) and against a path where no CLI exists, and these tests compare the
// whole failure message of the pretty report, the CLI runs the case made, and
// what the case left behind.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "test_support/files.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_or_empty;

// Splits on line feeds. A final line feed adds no empty last line, so "a\nb\n" gives two entries,
// while a blank line in the middle stays as an empty string. Empty text gives an empty vector, so
// a log or pid file with nothing in it counts as zero entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A process is gone when signalling it fails or it is a zombie waiting for
// a parent that is not going to reap it.
bool process_alive(long pid) {
  // Signal 0 delivers nothing; the call checks whether the process could be signalled. A zombie
  // still passes this check, because its table entry stays until it is reaped, so the state has to
  // be read from /proc as well.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    return false;
  }
  const platform::Result<std::string> read =
      platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) {
    // Missing: gone since the signal. Otherwise its state is not told.
    return read.error().kind() != platform::ErrorKind::NotFound;
  }
  const std::string& stat = read.value();
  // The stat line looks like "1234 (name) S 1 ...". The name may itself hold spaces and
  // parentheses, so the search runs from the right: in "1234 (a) b) Z 1" the last parenthesis is
  // followed by a space and then the state letter, two places on. Text too short to hold a state
  // counts as alive.
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// The defaults are also what run_suite returns when the suite could not be started: code 0 and two
// empty texts. The test has been marked as failed by then, so a caller that reads code 0 as
// success cannot hide it.
struct SuiteRun {
  int code = 0;
  std::string report;  // standard output
  std::string errors;  // standard error
};

// Each case's declaration line in the suite's source, in source order.
struct Declaration {
  std::string name;
  // Counted from 1, like the positions in failure headers and in the JSON listing, so the matching
  // element of source_lines() is at line - 1.
  std::size_t line;
};

// The suite's source, line by line.
const std::vector<std::string>& source_lines() {
  // Read once, on the first call. A local static is used because the EveryCheck instantiation
  // reaches this function while tests are still being registered, and the vector must be filled by
  // then. The returned reference stays valid for the whole program run.
  static const std::vector<std::string> kSource = lines_of(read_or_empty(SUITE_SOURCE));
  return kSource;
}

// Scans the source for declaration lines once and keeps the result. inside_case takes the bounds
// of a case from it, EveryCheck takes its parameters from it, and the listing test compares it
// with what the suite itself reports.
const std::vector<Declaration>& declarations() {
  static const std::vector<Declaration> kDeclared = [] {
    std::vector<Declaration> declared;
    // The whole line must match, for example "CASE(native_setup) {" with nothing before or after
    // it. A declaration laid out in another way, such as one broken over two lines, is not found,
    // and its body would then count as part of the case before it.
    static const std::regex kDeclaration(R"(^CASE\((\w+)\) \{$)");
    const std::vector<std::string>& source = source_lines();
    for (std::size_t i = 0; i < source.size(); ++i) {
      std::smatch m;
      if (std::regex_match(source[i], m, kDeclaration)) {
        declared.push_back({m[1], i + 1});
      }
    }
    return declared;
  }();
  return kDeclared;
}

// Whether a failure at line:column lies in the body of case `name`: after its
// declaration, before the next one, inside a line of the source.
bool inside_case(const std::string& name, std::size_t line, std::size_t column) {
  // Positions count from 1. The end of a body is not looked for: everything up to the next
  // declaration belongs to the case, including helpers written between the two. A name that is not
  // declared gives false.
  const std::vector<std::string>& source = source_lines();
  const std::vector<Declaration>& declared = declarations();
  for (std::size_t i = 0; i < declared.size(); ++i) {
    if (declared[i].name != name) {
      continue;
    }
    const std::size_t next = i + 1 < declared.size() ? declared[i + 1].line : source.size() + 1;
    // The order of the conditions matters. The two line checks come first and keep line - 1 a
    // valid index for the lookup at the end: line is above a declaration, so at least 2, and below
    // next, so at most the size of the source.
    return line > declared[i].line && line < next && column >= 1 &&
           column <= source[line - 1].size();
  }
  return false;
}

// The failure message of `name` in a pretty report: the text the check
// raised, between the failure header and the backtrace hint. A header that
// does not name the case's thread or a position inside the case's body is
// returned in place of the message.
std::optional<std::string> failure_message(const std::string& report, const std::string& name) {
  // The name is enclosed by the dashes and "stdout", so the section of native_deliver is not
  // confused with that of native_deliver_no_target. A case that did not fail has no such section
  // and gives nullopt, which callers compare with or check before use.
  const std::string section = "---- " + name + " stdout ----\n\n";
  std::size_t at = report.find(section);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  at += section.size();
  const std::size_t header_end = report.find('\n', at);
  const std::string header = report.substr(at, header_end - at);
  // Captures the thread name, the line and the column. The number in parentheses after the name
  // may be any digits, and the wording between it and " at" is left open, so the tests do not
  // depend on either.
  static const std::regex kHeader(
      R"(thread '([^']*)' \(\d+\) .* at tests/native_pelm\.cpp:(\d+):(\d+):)");
  std::smatch m;
  // The whole header line has to match, and the thread must carry the name of the case. The
  // explanation is returned as if it were the message, so a comparison with the expected message
  // fails and prints the header that was found.
  if (!std::regex_match(header, m, kHeader) || m[1] != name) {
    return "unexpected failure header: " + header;
  }
  if (!inside_case(name, std::stoul(m[2]), std::stoul(m[3]))) {
    return "failure position outside the case: " + header;
  }
  // The line feed before "note:" is part of the search text and is not part of the message. A
  // message that ends with its own line feed keeps it: "got: replied\n" is followed by a second
  // line feed, and the search stops at that one.
  const std::size_t hint = report.find("\nnote: run with ", header_end);
  if (hint == std::string::npos) {
    return std::nullopt;
  }
  // The message starts one past the line feed that ends the header. With header_end at 100 and
  // hint at 104 the length is 104 - 100 - 1 = 3, the characters at 101 to 103.
  return report.substr(header_end + 1, hint - header_end - 1);
}

// A private temporary directory for one suite run, a log of the CLI runs and
// the ids of every CLI process. Afterwards the temporary directory must be
// empty and no CLI process may survive.
class SuiteVsDouble : public ::testing::Test {
 protected:
  // Each test gets a directory of its own, named by two random numbers, so tests running at the
  // same time in several processes do not mix their logs, pids or homes. Only "tmp" is created
  // here, since the suite needs it to exist before it can place homes in it.
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("native-pelm-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "tmp");
  }

  // Runs after each test of the derived fixtures too, so every test here also checks for leftovers
  // without saying so. The directory is inspected first and removed last, because the pid file
  // lies under the same root.
  void TearDown() override {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>()) << "the suite left files in its temp directory";
    for (const std::string& pid : lines_of(read_or_empty(root_ / "pids"))) {
      const long id = std::stol(pid);
      // The answer is stored so that the expectation and the kill below act on the same one. A
      // process that did survive is reported and then killed, so that it does not go on running
      // after the tests.
      const bool alive = process_alive(id);
      EXPECT_FALSE(alive) << "CLI process " << id << " outlived the suite";
      if (alive) {
        ::kill(static_cast<pid_t>(id), SIGKILL);
      }
    }
    // The error_code form does not throw, so trouble while cleaning up cannot turn into a failure
    // of the test that just ran.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Builds the command without starting it. run_suite runs it to its end, while the interruption
  // test changes its standard streams and spawns it itself.
  platform::Command suite_command(const std::string& suite, std::vector<std::string> args,
                                  const std::string& mode,
                                  std::vector<platform::EnvChange> extra_env) {
    platform::Command cmd;
    cmd.program = suite;
    cmd.args = std::move(args);
    // The temporary directory is the "tmp" below the root, while the log and the pid file lie
    // beside it, so they do not count as files the suite left behind. PELM_SESSION_ID shows up as
    // "[sid=outer]" in the logged runs that receive it, and the expected runs tell by that tag
    // where it must arrive and where it must not.
    cmd.env = {{"TMPDIR", (root_ / "tmp").string()},
               {"PELM_DOUBLE_MODE", mode},
               {"PELM_DOUBLE_LOG", (root_ / "log").string()},
               {"PELM_DOUBLE_PIDS", (root_ / "pids").string()},
               {"PELM_SESSION_ID", "outer"},
               {"HARNESS_TEST_THREADS", std::nullopt},
               {"HARNESS_NOCAPTURE", std::nullopt},
               {"HARNESS_BACKTRACE", std::nullopt}};
    // Appended last, so that a variable set above can be given another value for one test.
    // HomeThatCannotBeCreatedFailsTheCase depends on this: its TMPDIR has to win over the one set
    // above.
    for (platform::EnvChange& change : extra_env) {
      cmd.env.push_back(std::move(change));
    }
    return cmd;
  }

  // Runs the suite to its end with empty standard input and returns its exit code and both
  // outputs. A suite that cannot be started is recorded as a test failure here, and the caller
  // goes on with a default SuiteRun.
  SuiteRun run_suite(const std::string& suite, std::vector<std::string> args,
                     const std::string& mode, std::vector<platform::EnvChange> extra_env = {}) {
    platform::Result<platform::Output> out = platform::run_captured(
        suite_command(suite, std::move(args), mode, std::move(extra_env)), "");
    if (!out) {
      ADD_FAILURE() << "cannot run " << suite << ": " << out.error().debug();
      return {};
    }
    return {out.value().status.code(), out.value().out, out.value().err};
  }

  // The filter has to be exact because some names contain others: native_deliver would otherwise
  // select native_deliver_no_target as well, and both the log and the report would hold more than
  // the one case.
  SuiteRun run_case(const std::string& suite, const std::string& name, const std::string& mode) {
    return run_suite(suite, {"--exact", name, "--test-threads", "1"}, mode);
  }

  // One entry for each logged CLI run, in the order of the log. Line feeds in the input are
  // written as a backslash and an n, as in "<<hello world\\n>>", so a run stays on one line. The
  // file is read again on every call, so the log can be watched while the suite is still running.
  std::vector<std::string> cli_runs() const { return lines_of(read_or_empty(root_ / "log")); }

  // Counts the entries of the temporary directory at this moment. It makes sense while a suite is
  // running; once the suite has ended, TearDown expects none.
  std::size_t homes_now() const {
    const auto entries = fs::directory_iterator(root_ / "tmp");
    return static_cast<std::size_t>(std::distance(fs::begin(entries), fs::end(entries)));
  }

  // Searching backwards from position 0 can match at the start alone, so this is a test for the
  // prefix "poll ". A run of another command whose arguments or input mention poll is not counted.
  std::size_t polls_started() const {
    const std::vector<std::string> runs = cli_runs();
    return static_cast<std::size_t>(std::count_if(
        runs.begin(), runs.end(), [](const std::string& r) { return r.rfind("poll ", 0) == 0; }));
  }

  // Holds "tmp" for the homes, the files "log" and "pids" written during a run, and the "dump"
  // directory that some tests ask for. Set in SetUp and removed with all its contents in TearDown.
  fs::path root_;
};

// One way of breaking the CLI, the case it breaks, the failure message the
// case must show (none: the case must pass) and the CLI runs it must make.
struct Scenario {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores and
  // must not occur twice within one instantiation.
  const char* label;
  // Handed on as PELM_DOUBLE_MODE. It decides how the CLI misbehaves, not what is expected: the
  // same mode can serve several cases, as deliver_exit_2 does for native_deliver and
  // native_spool_fallback.
  const char* mode;
  const char* name;
  std::optional<std::string> message;
  // Left empty, the runs are not compared at all; it does not mean that the case must make none.
  // When given, the list must match the log in full and in order, so it also proves which steps a
  // failed check kept from running.
  std::vector<std::string> runs = {};
};

// GoogleTest prints the parameter with this when a test fails. Without it the output would be a
// dump of the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Scenario& s) {
  return os << s.label;
}

// Takes the directories, the log and the leftover checks from SuiteVsDouble, and one Scenario as
// parameter. The instantiations below share the single test body and group the scenarios by the
// area they cover.
class FailureMessages : public SuiteVsDouble, public ::testing::WithParamInterface<Scenario> {};

TEST_P(FailureMessages, ReportShowsTheFirstFailedCheckOnly) {
  const Scenario& s = GetParam();
  const SuiteRun run = run_case(SUITE_VS_DOUBLE, s.name, s.mode);
  if (s.message) {
    EXPECT_EQ(run.code, 101) << run.report << run.errors;
    EXPECT_NE(run.report.find("test " + std::string(s.name) + " ... FAILED\n"), std::string::npos)
        << run.report;
    // Compares two optionals, so a report without a message for the case differs from the expected
    // text and fails too. Equality covers the full text: a second failed check adding its own
    // words to the message would show up here.
    EXPECT_EQ(failure_message(run.report, s.name), s.message) << run.report;
  } else {
    EXPECT_EQ(run.code, 0) << run.report << run.errors;
    EXPECT_NE(run.report.find("test " + std::string(s.name) + " ... ok\n"), std::string::npos)
        << run.report;
  }
  // For a failing case the log ends at the check that failed. With deliver_exit_2, native_deliver
  // logs setup and deliver but no stop.
  if (!s.runs.empty()) {
    EXPECT_EQ(cli_runs(), s.runs);
  }
}

// The UTF-8 bytes of U+FFFD, the replacement character that stands in for undecodable input. The
// scenario for invalid bytes on standard error expects two of them in a row.
const std::string kFffd = "\xEF\xBF\xBD";

// The text of a failed comparison, with the value the case got on the left and the one it wanted
// on the right. eq_failure("setup should exit 0", 2, 0) ends in "\n  left: 2\n right: 0"; the
// extra space before "left" lines up the colons and is part of the compared text.
std::string eq_failure(const std::string& message, int left, int right) {
  return "assertion `left == right` failed: " + message + "\n  left: " + std::to_string(left) +
         "\n right: " + std::to_string(right);
}

// Empty state, setup and session resume.
INSTANTIATE_TEST_SUITE_P(
    EmptyStateAndSetup, FailureMessages,
    ::testing::Values(
        Scenario{"list_passes", "", "native_list_empty", std::nullopt, {"list [sid=outer]"}},
        Scenario{"list_line_feed_on_stdout", "list_stdout_newline", "native_list_empty",
                 "list empty stdout should be empty"},
        Scenario{"stop_invalid_utf8",
                 "stderr_ff_fe",
                 "native_stop_nonexistent",
                 "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: " + kFffd + kFffd,
                 {"stop nosuchid [sid=outer]"}},
        Scenario{"stop_all_exit_1", "stop_all_exit_1", "native_stop_all",
                 eq_failure("stop --all should exit 0", 1, 0)},
        Scenario{"resume_empty_exit_3",
                 "session_resume_exit_3",
                 "native_session_resume_empty",
                 eq_failure("session-resume empty should exit 0", 3, 0),
                 {"session-resume [sid=outer] <<>>"}},
        Scenario{"setup_exit_2",
                 "setup_exit_2",
                 "native_setup",
                 eq_failure("setup should exit 0", 2, 0),
                 {"setup testid [sid=outer]"}},
        Scenario{"setup_marker_on_stdout", "setup_marker_stdout", "native_setup",
                 "setup stderr should contain 'READY:testid', got: "},
        Scenario{"setup_without_ready_file", "no_ready_file", "native_setup",
                 "assertion failed: fs::exists(home.path() / \".vesk/pelmery/testid/ready\")"},
        Scenario{"setup_ready_directory", "ready_dir", "native_setup", std::nullopt},
        Scenario{"resume_names_worker", "resume_names_worker", "native_session_resume_skip_worker",
                 "session-resume should NOT include worker perch 'testbird-w1', got: "
                 "testbird\ntestbird-w1\n"},
        Scenario{"resume_on_stderr_only",
                 "resume_stderr_only",
                 "native_session_resume_skip_worker",
                 "session-resume should include normal perch 'testbird', got: ",
                 {"session-resume [sid=outer] <<>>"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Delivery, reply and listeners.
INSTANTIATE_TEST_SUITE_P(
    DeliveryAndListeners, FailureMessages,
    ::testing::Values(
        Scenario{
            "deliver_passes_and_stops",
            "",
            "native_deliver",
            std::nullopt,
            {"setup recvr [sid=outer]", "deliver recvr senderid [sid=outer] <<hello world\\n>>",
             "stop recvr [sid=outer]"}},
        Scenario{
            "deliver_exit_2_skips_stop",
            "deliver_exit_2",
            "native_deliver",
            eq_failure("deliver should exit 0", 2, 0),
            {"setup recvr [sid=outer]", "deliver recvr senderid [sid=outer] <<hello world\\n>>"}},
        Scenario{"deliver_killed_by_signal", "deliver_signal", "native_deliver",
                 eq_failure("deliver should exit 0", -1, 0)},
        Scenario{"deliver_marker_on_stdout", "deliver_stdout_marker", "native_deliver",
                 "deliver stderr should contain 'SENT:recvr', got: "},
        Scenario{"deliver_marker_in_invalid_utf8", "deliver_invalid_utf8", "native_deliver",
                 std::nullopt},
        Scenario{"no_target_exit_2", "no_target_exit_2", "native_deliver_no_target",
                 eq_failure("deliver to nonexistent should exit 1", 2, 1)},
        Scenario{"reply_without_marker_skips_stops",
                 "reply_no_marker",
                 "native_reply",
                 "reply stderr should contain REPLIED or NO_MESSAGES, got: replied\n",
                 {"setup replier [sid=outer]", "setup target [sid=outer]",
                  "deliver replier target [sid=outer] <<original message\\n>>",
                  "reply target replier [sid=outer] <<reply body\\n>>"}},
        Scenario{"reply_no_messages_exit_1",
                 "reply_no_messages",
                 "native_reply",
                 std::nullopt,
                 {"setup replier [sid=outer]", "setup target [sid=outer]",
                  "deliver replier target [sid=outer] <<original message\\n>>",
                  "reply target replier [sid=outer] <<reply body\\n>>", "stop replier [sid=outer]",
                  "stop target [sid=outer]"}},
        Scenario{"spool_deliver_exit_2_starts_no_poll",
                 "deliver_exit_2",
                 "native_spool_fallback",
                 "assertion `left == right` failed\n  left: 2\n right: 0",
                 {"setup spooltest [sid=outer]",
                  "deliver spooltest sender2 [sid=outer] <<spooled message\\n>>"}},
        Scenario{"spool_reply_to_line_only", "poll_reply_to_only", "native_spool_fallback",
                 std::nullopt},
        Scenario{"spool_poll_on_stderr", "poll_stderr_only", "native_spool_fallback",
                 "poll should have received the spooled message, got stdout: "},
        Scenario{"listener_passes",
                 "",
                 "native_poll_and_deliver",
                 std::nullopt,
                 {"poll p2ptest --setup --once [sid=outer]",
                  "deliver p2ptest sender [sid=outer] <<hello via tcp\\n>>"}},
        Scenario{"listener_left_waiting_is_stopped", "deliver_no_sent", "native_poll_and_deliver",
                 "deliver should confirm SENT:p2ptest, got: "},
        Scenario{"listener_prints_on_stderr", "poll_stderr_only", "native_poll_and_deliver",
                 "poll should have received the message, got stdout: "}),
    [](const auto& info) { return std::string(info.param.label); });

// The timed sequence of a deferred send and a normal send to a listener.
INSTANTIATE_TEST_SUITE_P(
    DeferredWake, FailureMessages,
    ::testing::Values(
        Scenario{"passes",
                 "",
                 "deferred_send_does_not_wake_idle_poll",
                 std::nullopt,
                 {"poll parent --setup --once [sid=outer]",
                  "send parent notifier --deferred [sid=outer] <<DEFERRED_NOTICE\\n>>",
                  "send parent notifier [sid=outer] <<REAL_MESSAGE\\n>>"}},
        Scenario{"deferred_send_wakes", "deferred_wakes", "deferred_send_does_not_wake_idle_poll",
                 "poll child exited early after deferred send (status: ExitStatus(exit code: 0)); "
                 "stdout captured: \"DEFERRED_NOTICE\\n\""},
        Scenario{"exits_early_without_output", "poll_exits_early",
                 "deferred_send_does_not_wake_idle_poll",
                 "poll child exited early after deferred send (status: ExitStatus(exit code: 0)); "
                 "stdout captured: \"\""},
        Scenario{"deferred_message_printed",
                 "deferred_prints",
                 "deferred_send_does_not_wake_idle_poll",
                 "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: "
                 "\"DEFERRED_NOTICE\\n\"",
                 {"poll parent --setup --once [sid=outer]",
                  "send parent notifier --deferred [sid=outer] <<DEFERRED_NOTICE\\n>>"}},
        Scenario{
            "deferred_send_exit_1",
            "send_deferred_exit_1",
            "deferred_send_does_not_wake_idle_poll",
            eq_failure("pelm send --deferred should exit 0; stderr: deferred store failed\n", 1, 0),
            {"poll parent --setup --once [sid=outer]",
             "send parent notifier --deferred [sid=outer] <<DEFERRED_NOTICE\\n>>"}},
        Scenario{
            "normal_send_exit_4", "send_normal_exit_4", "deferred_send_does_not_wake_idle_poll",
            eq_failure("pelm send (normal) should exit 0; stderr: normal send failed\n", 4, 0)},
        Scenario{"never_wakes_is_killed", "poll_never_ends",
                 "deferred_send_does_not_wake_idle_poll",
                 "normal send did not wake poll within 2 s; captured stdout: \"\""},
        Scenario{"exit_3_after_waking", "poll_exit_3", "deferred_send_does_not_wake_idle_poll",
                 "poll should exit successfully; got: ExitStatus(exit code: 3)"},
        Scenario{"killed_after_waking", "poll_signal", "deferred_send_does_not_wake_idle_poll",
                 "poll should exit successfully; got: ExitStatus(signal: 9)"},
        Scenario{"drains_only_real_message", "only_real_message",
                 "deferred_send_does_not_wake_idle_poll",
                 "on wake, poll should drain all messages incl. deferred; got: "
                 "\"REAL_MESSAGE\\n\""},
        Scenario{"prints_only_deferred", "only_deferred", "deferred_send_does_not_wake_idle_poll",
                 "poll must deliver REAL_MESSAGE on normal send; got: \"DEFERRED_NOTICE\\n\""},
        Scenario{"invalid_utf8_line_ends_capture", "invalid_utf8_line",
                 "deferred_send_does_not_wake_idle_poll",
                 "poll must deliver REAL_MESSAGE on normal send; got: \"\""},
        Scenario{"crlf_line_ends", "crlf", "deferred_send_does_not_wake_idle_poll", std::nullopt},
        Scenario{"talkative_stderr_does_not_stall", "stderr_flood",
                 "deferred_send_does_not_wake_idle_poll", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// Identity resolution and the live command group: PELM_SESSION_ID (set to
// "outer" for the suite) reaches only the runs that keep it.
INSTANTIATE_TEST_SUITE_P(
    ResolutionAndLive, FailureMessages,
    ::testing::Values(
        Scenario{"deliver_without_from_passes",
                 "",
                 "native_deliver_without_from_arg_resolution_error",
                 std::nullopt,
                 {"setup targetid [sid=outer]", "deliver targetid <<test message\\n>>",
                  "stop targetid [sid=outer]"}},
        Scenario{"deliver_without_hint", "no_command_hint",
                 "native_deliver_without_from_arg_resolution_error",
                 "error should contain command hint, got: Error: Could not determine your "
                 "perch\n"},
        Scenario{
            "both_args_keep_session",
            "",
            "native_deliver_with_both_args_backward_compat",
            std::nullopt,
            {"setup recvbc [sid=outer]", "deliver recvbc frombc [sid=outer] <<compat test\\n>>",
             "stop recvbc [sid=outer]"}},
        Scenario{"reboot_exit_2",
                 "resolution_exit_2",
                 "native_reboot_without_id_resolution_error",
                 eq_failure("reboot without id should exit 1 when resolution fails", 2, 1),
                 {"reboot"}},
        Scenario{"reply_lower_case",
                 "lowercase_resolution",
                 "native_reply_without_my_id_resolution_error",
                 "reply without my_id should show resolution error, got: error: could not "
                 "determine your perch\n",
                 {"reply sometarget <<reply body\\n>>"}},
        Scenario{"send_lower_case",
                 "lowercase_resolution",
                 "native_send_without_from_resolution_error",
                 "send without from should show resolution error, got: error: could not "
                 "determine your perch\n",
                 {"send sometarget <<send body\\n>>"}},
        Scenario{"commune_lower_usage",
                 "commune_lower_usage",
                 "native_live_commune_without_self_id_resolution_error",
                 "commune without self_id should not produce usage error, got: usage: pelm live "
                 "commune <id>\n",
                 {"live commune hello <<world>>"}},
        Scenario{"commune_explicit_id_ignores_lower_usage",
                 "commune_lower_usage",
                 "native_live_commune_with_explicit_id",
                 std::nullopt,
                 {"setup communer [sid=outer]", "live commune communer <<my commune message>>",
                  "stop communer [sid=outer]"}},
        Scenario{"psyche_usage",
                 "psyche_usage",
                 "native_live_psyche_download_without_self_id_resolution_error",
                 "psyche-download without self_id should not show usage error, got: Error: Could "
                 "not determine your perch\nUsage: pelm live psyche-download\n",
                 {"live psyche-download"}},
        Scenario{"signoff_true_as_id",
                 "signoff_true_as_id",
                 "native_live_signoff_with_true_as_first_arg",
                 eq_failure("signoff true should exit 1 when resolution fails", 0, 1),
                 {"live signoff true"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Every check of every case reports a position inside that case's body,
// also when the check sits in a helper the case calls: each CLI run the case
// makes is broken in turn, once exiting 97 with a usage line on both outputs
// and once exiting 0 in silence, and every failure this causes must name a
// line between the case's declaration and the next one.
class EveryCheck : public SuiteVsDouble, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryCheck, FailsAtALineInsideItsCase) {
  const std::string& name = GetParam();
  int failures = 0;
  for (const char* kind : {"junk", "silent"}) {
    // n is the number of the CLI run to break, counted from 1. There is no upper bound here
    // because the number of runs differs by case; the loop ends below, once a round has started
    // fewer than n CLI processes.
    for (int n = 1;; ++n) {
      std::error_code ignored;
      // Starts the count afresh, since the size of this file decides when the loop ends. It also
      // means that TearDown sees the processes of the last round alone, so those of earlier rounds
      // have to be waited for inside the loop.
      fs::remove(root_ / "pids", ignored);
      // The variable holds the run number and the kind, so "2:junk" breaks the second CLI run of
      // the case. The other runs of that round behave normally.
      const SuiteRun run = run_suite(SUITE_VS_DOUBLE, {"--exact", name, "--test-threads", "1"}, "",
                                     {{"PELM_DOUBLE_BREAK", std::to_string(n) + ":" + kind}});
      // A round may pass: the broken run may be one whose result the case does not check, or n may
      // lie beyond the last run. Such rounds are accepted one by one, and the count after the
      // loops demands at least one failure.
      if (run.code != 0) {
        ++failures;
        const std::optional<std::string> message = failure_message(run.report, name);
        // Stops the test here when there is no message, because the lines below dereference it.
        ASSERT_TRUE(message.has_value()) << run.report;
        // failure_message returns these two texts in place of a message when the header or the
        // position is wrong. The message itself is not compared, as it depends on which run was
        // broken; what matters is where the failure was reported.
        EXPECT_EQ(message->rfind("unexpected failure header", 0), std::string::npos)
            << kind << " run " << n << ": " << *message;
        EXPECT_EQ(message->rfind("failure position outside the case", 0), std::string::npos)
            << kind << " run " << n << ": " << *message;
      }
      // Wait for the listeners a failed case left behind, so that the
      // next round counts its own runs only.
      const std::vector<std::string> pids = lines_of(read_or_empty(root_ / "pids"));
      for (const std::string& pid : pids) {
        // At most 600 waits of 50 ms, so about 30 s for each process. The loop ends as soon as the
        // process is gone or a zombie.
        for (int i = 0; i < 600 && process_alive(std::stol(pid)); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      // Fewer than n processes means that the run to be broken was not reached. A case with three
      // runs is tried with n = 1, 2 and 3; at n = 4 the round starts three processes, 3 < 4 holds,
      // and the next kind begins.
      if (pids.size() < static_cast<std::size_t>(n)) {
        break;
      }
    }
  }
  // Guards against an empty proof: if PELM_DOUBLE_BREAK had no effect, every round would pass and
  // no position would have been looked at.
  EXPECT_GT(failures, 0) << "no broken run made " << name << " fail";
}

// The names come from the suite's source, so a newly declared case is covered without a change
// here. They also serve as test names, which works because the declaration pattern admits word
// characters alone.
INSTANTIATE_TEST_SUITE_P(AllCases, EveryCheck, ::testing::ValuesIn([] {
                           std::vector<std::string> names;
                           for (const Declaration& d : declarations()) {
                             names.push_back(d.name);
                           }
                           return names;
                         }()),
                         [](const auto& info) { return info.param; });

// Where no CLI exists, each kind of run fails with its own message.
struct MissingCli {
  // The case to run, used as the test's name as well. The cases are picked so that the messages
  // differ by the step that could not start: a plain run, a setup, a required step or a spawned
  // listener.
  const char* name;
  // The message up to, but without, the colon before the system error. The test adds the rest,
  // which is the same for every entry.
  std::string prefix;
};

std::ostream& operator<<(std::ostream& os, const MissingCli& c) {
  return os << c.name;
}

class MissingCliMessages : public SuiteVsDouble,
                           public ::testing::WithParamInterface<MissingCli> {};

TEST_P(MissingCliMessages, NameTheStepThatCouldNotStart) {
  const MissingCli& c = GetParam();
  // Uses the build of the suite whose CLI path leads nowhere, so the first attempt to start the
  // CLI fails with "No such file or directory", and that must be the whole reason in the message.
  const SuiteRun run = run_case(SUITE_NO_CLI, c.name, "");
  EXPECT_EQ(run.code, 101);
  EXPECT_EQ(failure_message(run.report, c.name),
            c.prefix + ": Os { code: 2, kind: NotFound, message: \"No such file or directory\" }")
      << run.report;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MissingCliMessages,
    ::testing::Values(
        MissingCli{"native_list_empty", "failed to run pelm list"},
        MissingCli{"native_deliver", "setup recvr failed"},
        MissingCli{"native_reply", "a step required to succeed returned an error"},
        MissingCli{"native_live_commune_with_explicit_id", "setup failed"},
        MissingCli{"native_reboot_without_id_resolution_error", "reboot without id failed"},
        MissingCli{"native_poll_and_deliver", "failed to spawn poll"},
        MissingCli{"deferred_send_does_not_wake_idle_poll", "failed to spawn poll parent"}),
    [](const auto& info) { return std::string(info.param.name); });

// A home that cannot be created fails the case as a required step naming the
// path it tried, before any CLI run.
TEST_F(SuiteVsDouble, HomeThatCannotBeCreatedFailsTheCase) {
  // Named but not created, so making a directory inside it fails. Since the suite is pointed here
  // and not at "tmp", the leftover check in TearDown still finds "tmp" empty.
  const fs::path missing = root_ / "missing";
  const SuiteRun run =
      run_suite(SUITE_VS_DOUBLE, {"--exact", "native_setup"}, "", {{"TMPDIR", missing.string()}});
  EXPECT_EQ(run.code, 101);
  const std::optional<std::string> message = failure_message(run.report, "native_setup");
  ASSERT_TRUE(message.has_value()) << run.report;
  // Stops at ".tmp" because the six characters after it are random. The message is therefore
  // checked in two parts: this fixed start, then a pattern for the six letters or digits and the
  // closing parenthesis at the very end.
  const std::string expected_prefix =
      "a step required to succeed returned an error: Os { code: 2, kind: NotFound, message: "
      "\"No such file or directory\" } (" +
      (missing / ".tmp").string();
  EXPECT_EQ(message->rfind(expected_prefix, 0), 0u) << *message;
  EXPECT_TRUE(std::regex_search(*message, std::regex(R"(/\.tmp[A-Za-z0-9]{6}\)$)"))) << *message;
  EXPECT_EQ(cli_runs(), std::vector<std::string>());
}

// The whole suite against a CLI that behaves: every case passes, in
// parallel, and nothing is left behind.
TEST_F(SuiteVsDouble, AllCasesPassInParallel) {
  // Without arguments the suite runs every case with its own choice of threads. The homes must
  // then be separate from each other, or cases running side by side would see each other's state.
  const SuiteRun run = run_suite(SUITE_VS_DOUBLE, {}, "");
  EXPECT_EQ(run.code, 0) << run.report << run.errors;
  // The number of cases is written out here, in the next check and in
  // ListedPositionsMatchTheSource; all three have to change when a case is added or removed.
  EXPECT_NE(run.report.find("\nrunning 22 tests\n"), std::string::npos) << run.report;
  EXPECT_NE(run.report.find("test result: ok. 22 passed; 0 failed;"), std::string::npos)
      << run.report;
}

// The isolated home as the CLI sees it: a fresh ".tmp" directory in the
// temporary directory, the three variables, and both fixture files.
TEST_F(SuiteVsDouble, HomeEnvironmentAndFixtureFiles) {
  // Lies beside "tmp", so the copies do not count as leftovers. They are needed because the home
  // itself is gone by the time the suite has ended.
  const fs::path dump = root_ / "dump";
  const SuiteRun run = run_suite(SUITE_VS_DOUBLE, {"--exact", "native_list_empty"}, "dump_home",
                                 {{"PELM_DOUBLE_DUMP", dump.string()}});
  ASSERT_EQ(run.code, 0) << run.report;
  // The text of the file is taken as the path as it stands, so it must hold the path and nothing
  // else, not even a final line feed. An empty text fails the next check, since an empty path is
  // not absolute.
  const fs::path home = read_or_empty(dump / "home");
  EXPECT_TRUE(home.is_absolute()) << home;
  EXPECT_EQ(home.parent_path(), root_ / "tmp");
  EXPECT_TRUE(std::regex_match(home.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
      << home;
  EXPECT_EQ(read_or_empty(dump / "userprofile"), home.string());
  EXPECT_EQ(read_or_empty(dump / "vesk_home"), (home / ".vesk").string());
  const std::string bin = PELM_DOUBLE;
  // Compares the exact text, so the order of the members and the absence of spaces count. This
  // holds as long as the path of the double needs no escaping in JSON; the test for the odd path
  // below compares parsed values for that reason.
  EXPECT_EQ(read_or_empty(dump / "settings.json"),
            "{\"env\":{\"PELM\":\"" + bin + "\",\"LIVE\":\"" + bin + " live\"},\"hooks\":{}}");
  EXPECT_EQ(read_or_empty(dump / "LIVE_AGENT_IDS.json"), "{\"ids\":[],\"last_used\":\"\"}");
}

// A CLI path with a double quote in it still gives a valid settings.json
// whose members name the path exactly.
TEST_F(SuiteVsDouble, SettingsStayValidJsonForAnOddPath) {
  const fs::path dump = root_ / "dump";
  const SuiteRun run = run_suite(SUITE_ODD_PATH, {"--exact", "native_list_empty"}, "dump_home",
                                 {{"PELM_DOUBLE_DUMP", dump.string()}});
  ASSERT_EQ(run.code, 0) << run.report;
  // Parsing throws on invalid JSON, which fails the test, so a quote written without escaping is
  // caught here. It also undoes the escaping, which lets the members be compared with the plain
  // path below.
  const nlohmann::json settings = nlohmann::json::parse(read_or_empty(dump / "settings.json"));
  EXPECT_EQ(settings["env"]["PELM"], ODD_PELM_BIN);
  EXPECT_EQ(settings["env"]["LIVE"], std::string(ODD_PELM_BIN) + " live");
  EXPECT_EQ(settings["hooks"], nlohmann::json::object());
}

// The registry's positions are where each case is declared in the source:
// the listing names every declaration, in order, at its line and columns.
TEST_F(SuiteVsDouble, ListedPositionsMatchTheSource) {
  // The listing is one JSON object per line, so each line of the output can be parsed by itself.
  const SuiteRun run =
      run_suite(SUITE_VS_DOUBLE, {"--list", "--format", "json", "-Z", "unstable-options"}, "",
                {{"HARNESS_UNSTABLE", "1"}});
  ASSERT_EQ(run.code, 0) << run.errors;
  const std::vector<std::string>& source = source_lines();

  std::vector<std::string> declared;
  for (const Declaration& d : declarations()) {
    declared.push_back(d.name);
  }
  // The names found in the source are sorted while the listed ones are kept as they come, so the
  // comparison at the end requires the suite to list its cases by name and not in source order.
  std::sort(declared.begin(), declared.end());

  std::vector<std::string> listed;
  for (const std::string& line : lines_of(run.report)) {
    const nlohmann::json event = nlohmann::json::parse(line);
    // Other events in the listing carry no case and are passed over.
    if (event["event"] != "discovered") {
      continue;
    }
    const std::string name = event["name"];
    listed.push_back(name);
    const std::size_t line_no = event["start_line"];
    const std::size_t col = event["start_col"];
    // Both bounds are asserted before the line number is used as an index. A number out of range
    // ends the test instead of reading outside the vector.
    ASSERT_GE(line_no, 1u);
    ASSERT_LE(line_no, source.size());
    // Columns count from 1 and point at the name, not at the start of the line. In
    // "CASE(native_setup) {" the name starts at column 6, so substr(5, 12) yields it, and the end
    // column is 6 + 12 = 18, one past its last character.
    EXPECT_EQ(source[line_no - 1].substr(col - 1, name.size()), name) << name;
    EXPECT_EQ(source[line_no - 1].rfind("CASE(", 0), 0u) << name;
    EXPECT_EQ(event["end_line"], line_no) << name;
    EXPECT_EQ(event["end_col"], col + name.size()) << name;
    EXPECT_EQ(event["source_path"], "tests/native_pelm.cpp") << name;
    EXPECT_EQ(event["ignore"], false) << name;
  }
  // Fixes the number as well, since two empty lists would compare as equal in the next check.
  EXPECT_EQ(listed.size(), 22u);
  EXPECT_EQ(listed, declared);
}

// A run cut short leaves nothing behind (TearDown counts the CLI processes
// still alive and the entries left in the temporary directory): fail fast
// with cases still running, listeners that never end among them (the
// failing deliveries wait until two have started).
TEST_F(SuiteVsDouble, FailFastEndsTheAbandonedCasesChildrenAndRemovesTheirHomes) {
  // The modes are given as a list and act together: deliveries fail once two listeners have
  // started, and the listeners do not end. Eight threads let the listeners run beside the case
  // that is going to fail.
  const SuiteRun run = run_suite(
      SUITE_VS_DOUBLE, {"-Z", "unstable-options", "--fail-fast", "--test-threads", "8"},
      "deliver_after_2_polls,deliver_exit_2,poll_never_ends", {{"HARNESS_UNSTABLE", "1"}});
  EXPECT_EQ(run.code, 101) << run.report << run.errors;
  // The space in front keeps counts such as "11 failed;" from matching. Exactly one failure is
  // expected although several cases deliver, because the run stops at the first.
  EXPECT_NE(run.report.find(" 1 failed;"), std::string::npos) << run.report;
  // Shows that there were listeners to clean up. Without them the checks in TearDown would pass
  // without proving anything about abandoned cases.
  EXPECT_GE(polls_started(), 2u) << run.report;
}

// A report whose reader has gone (`native_pelm | head -c 1`) ends the run
// with the io error while two cases wait for listeners that never end:
// by the time the suite has exited, their CLI processes and homes are gone.
TEST_F(SuiteVsDouble, BrokenReportEndsTheStuckCasesFirst) {
  platform::Command cmd =
      suite_command(SUITE_VS_DOUBLE,
                    {"--test-threads", "3", "--exact", "deferred_send_does_not_wake_idle_poll",
                     "native_poll_and_deliver", "native_spool_fallback"},
                    "poll_never_ends", {});
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Pipe;
  cmd.err = platform::Stdio::Pipe;
  platform::Result<platform::Child> spawned = platform::Child::spawn(cmd);
  ASSERT_TRUE(spawned) << spawned.error().debug();
  platform::Child& suite = spawned.value();
  platform::StreamDrain errors(suite.take_stderr());
  // The reader takes one byte once every listener runs, and goes; the
  // deferred-send case then fails, and its result meets the closed pipe.
  for (int i = 0; i < 1000 && polls_started() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(polls_started(), 3u);
  {
    std::optional<platform::PipeReader> report = suite.take_stdout();
    char byte = 0;
    EXPECT_TRUE(report->read(std::span<char>(&byte, 1)));
  }
  platform::Result<std::optional<platform::ExitStatus>> status =
      suite.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status) << status.error().debug();
  if (!status.value()) {
    ASSERT_TRUE(suite.stop());
    FAIL() << "the suite did not end within 30 s of its report's reader";
  }
  EXPECT_EQ(status.value()->code(), 101);
  EXPECT_EQ(homes_now(), 0u) << "a home was left when the suite exited";
  for (const std::string& pid : lines_of(read_or_empty(root_ / "pids"))) {
    EXPECT_FALSE(process_alive(std::stol(pid)))
        << "CLI process " << pid << " when the suite exited";
  }
  platform::Result<std::string> said = errors.finish();
  ASSERT_TRUE(said);
  EXPECT_EQ(said.value().rfind("error: io error when listing tests: ", 0), 0u) << said.value();
}

// SIGTERM or SIGINT in the middle of a run with listeners that never end:
// the suite ends by that signal, its children and the homes gone first.
class SuiteInterrupted : public SuiteVsDouble, public ::testing::WithParamInterface<int> {};

// Spawns the suite itself in place of run_suite, which returns after the suite has ended; here the
// signal has to be sent while it is running.
TEST_P(SuiteInterrupted, EndsByTheSignalLeavingNothing) {
  const int sig = GetParam();
  platform::Command cmd =
      suite_command(SUITE_VS_DOUBLE, {"--test-threads", "8"}, "poll_never_ends", {});
  // Nobody reads the suite's output in this test. With pipes, a suite that prints a lot could
  // block on a full one and not get as far as the signal.
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  platform::Result<platform::Child> suite = platform::Child::spawn(cmd);
  ASSERT_TRUE(suite) << suite.error().debug();
  // Interrupted once two listeners run (they never end by themselves).
  for (int i = 0; i < 1000 && polls_started() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(polls_started(), 2u);
  // At least one home must exist when the signal is sent, otherwise an empty temporary directory
  // in TearDown would say nothing about removal.
  EXPECT_GE(homes_now(), 1u);
  ::kill(static_cast<pid_t>(suite.value().id()), sig);
  std::optional<platform::ExitStatus> status;
  // Asks without blocking, so a suite that ignores the signal cannot hang the test. An empty
  // optional means that it is still running; an error of the query itself ends the test at once.
  for (int i = 0; i < 1000 && !status; ++i) {
    platform::Result<std::optional<platform::ExitStatus>> polled = suite.value().try_wait();
    ASSERT_TRUE(polled) << polled.error().debug();
    status = polled.value();
    if (!status) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The suite is stopped before FAIL, because FAIL returns from the test and would leave it
  // running.
  if (!status) {
    ASSERT_TRUE(suite.value().stop());
    FAIL() << "the suite did not end within 10 s of the signal";
  }
  // The suite must have died by the signal itself. An ordinary exit with a code such as 128 + 15 =
  // 143 is a different status and does not match. The texts are compared so that a failure shows
  // both in readable form.
  EXPECT_EQ(status->debug(), platform::ExitStatus::signaled(sig).debug());
}

INSTANTIATE_TEST_SUITE_P(Signals, SuiteInterrupted, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           // Names the tests by signal; without this they would be told apart by a
                           // running index.
                           return std::string(info.param == SIGTERM ? "sigterm" : "sigint");
                         });

}  // namespace
