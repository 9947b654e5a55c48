// The entry point a suite calls: parse, then help, listing or run.

#include "harness/harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture.hpp"
#include "case_table.hpp"
#include "console_output.hpp"
#include "failure_header.hpp"
#include "help_text.hpp"
#include "options.hpp"
#include "platform/interrupt.hpp"
#include "platform/leftovers.hpp"
#include "platform/std_streams.hpp"
#include "platform/terminal.hpp"
#include "runner.hpp"
#include "test_protocol.hpp"

namespace harness {

namespace {

std::unique_ptr<ReportWriter> make_writer(ReportFormat format, ReportSink& out,
                                          const WriterConfig& config) {
  switch (format) {
    case ReportFormat::Pretty:
      return make_pretty_writer(out, config);
    case ReportFormat::Terse:
      return make_terse_writer(out, config);
    case ReportFormat::Json:
      return make_json_writer(out, config);
    case ReportFormat::Junit:
      return make_junit_writer(out, config);
  }
  return make_pretty_writer(out, config);
}

// Interrupted, the run leaves nothing its cases started (no child process
// and no directory they registered). Everything reported before was written
// when it happened; nothing is reported from here on, least of all the cases
// that ending their children makes fail.
void end_interrupted_run() {
  close_report();
  platform::end_leftovers();
}

// Lists or runs the cases; a report or log write that fails throws
// OutputBroken.
void list_or_run(const RunOptions& opts, const EnvLookup& env, const TestProtocol& protocol,
                 std::span<const TestCase> cases) {
  const bool console_format =
      opts.report_format == ReportFormat::Pretty || opts.report_format == ReportFormat::Terse;
  // NO_COLOR set to anything but the empty value: no colour unless asked
  // for with --color always.
  const bool no_color = nonempty_env(env, "NO_COLOR").has_value();
  bool color =
      !opts.list && console_format &&
      (opts.color == ColorMode::Always || (opts.color == ColorMode::Auto && !no_color &&
                                           !opts.nocapture && platform::stdout_is_terminal()));
  std::unique_ptr<platform::Colorizer> colorizer;
  if (color) {
    colorizer = platform::Colorizer::for_stdout();
    color = colorizer != nullptr;
  }
  StdoutSink out(std::move(colorizer));

  std::unique_ptr<LogFile> log;
  if (opts.logfile) {
    out.write("warning: `--logfile` is deprecated");
    out.flush();
    out.leave_line_open();
    log = std::make_unique<LogFile>(*opts.logfile);
  }

  // The log file, when asked for, is one more writer of every event.
  auto with_log = [&](std::unique_ptr<ReportWriter> writer) {
    return log ? make_both_writers(std::move(writer), make_log_writer(*log, WriterConfig{}))
               : std::move(writer);
  };

  if (opts.list) {
    ReportFormat listing =
        opts.report_format == ReportFormat::Junit ? ReportFormat::Pretty : opts.report_format;
    list_cases(opts, cases, *with_log(make_writer(listing, out, WriterConfig{})));
    return;
  }

  RunnerConfig config;
  Setting<std::size_t> threads = thread_count(opts.test_threads, env);
  if (auto* message = std::get_if<std::string>(&threads)) {
    failure::fatal(*message);
  }
  config.threads = std::get<std::size_t>(threads);
  // Before any thread starts: the watchdog is forked from this process.
  platform::watch_leftovers();
  capture::install();
  platform::on_interrupt(end_interrupted_run);
  WriterConfig wc;
  wc.color = color;
  wc.threads = config.threads;
  wc.show_output = opts.show_output;
  wc.time = opts.time;
  wc.benchmarks_measured = opts.run_benches;
  wc.long_running = config.long_running;
  std::unique_ptr<ReportWriter> writer = with_log(make_writer(opts.report_format, out, wc));
  // A test runner's JUnit file, beside the console report.
  std::unique_ptr<LogFile> xml;
  if (protocol.xml_output) {
    xml = std::make_unique<LogFile>(*protocol.xml_output);
    WriterConfig junit = wc;
    junit.color = false;
    writer = make_both_writers(std::move(writer), make_junit_writer(*xml, junit));
  }
  RunOutcome result = run_cases(opts, cases, *writer, config);
  std::fflush(stdout);
  xml.reset();
  if (result.abandoned) {
    log.reset();
    end_test_protocol();
    // The cases left running end with the process; what they started and
    // made must not outlive it.
    platform::end_leftovers();
    std::_Exit(101);
  }
  if (!result.passed) {
    log.reset();
    std::exit(101);
  }
}

}  // namespace

void run(std::span<const std::string> args, std::span<const TestCase> cases) {
  // This program started as the watchdog of a run of itself (Windows, below
  // watch_leftovers): that is all it does.
  platform::serve_as_watchdog();
  failure::set_thread_name("main");
  if (std::optional<std::string> error = case_table_error(cases)) {
    refuse(*error);
  }
  // A report written into a closed pipe (`native_pelm | head`) must end with
  // the io error line and status 101, not with SIGPIPE.
  platform::report_broken_pipes_as_errors();
  const EnvLookup env = process_env();
  Setting<TestProtocol> read = read_test_protocol(env);
  if (auto* message = std::get_if<std::string>(&read)) {
    failure::fatal(*message);
  }
  const TestProtocol& protocol = std::get<TestProtocol>(read);
  if (auto message = start_test_protocol(protocol)) {
    failure::fatal(*message);
  }
  ParseResult parsed = parse_args(args, env);
  switch (parsed.kind) {
    case ParseResult::Kind::Help: {
      std::string text =
          help_text(args.empty() ? std::string_view("...") : std::string_view(args[0]));
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      return;
    }
    case ParseResult::Kind::Error:
      refuse(parsed.message);
    case ParseResult::Kind::Fatal:
      failure::fatal(parsed.message);
    case ParseResult::Kind::Run:
      break;
  }
  parsed.options.shard = protocol.shard;
  if (protocol.filter) {
    parsed.options.filters.push_back(*protocol.filter);
  }
  try {
    list_or_run(parsed.options, env, protocol, cases);
  } catch (const OutputBroken& broken) {
    io_error(broken.os_error);
  }
}

void run(int argc, char** argv, std::span<const TestCase> cases) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  run(std::span<const std::string>(args), cases);
}

}  // namespace harness
