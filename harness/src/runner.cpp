#include "runner.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "case_exec.hpp"
#include "case_pool.hpp"
#include "failure.hpp"
#include "platform/thread.hpp"
#include "selection.hpp"

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

bool is_failure(OutcomeKind k) {
  return k == OutcomeKind::Failed || k == OutcomeKind::FailedWithNote ||
         k == OutcomeKind::TimeLimit;
}

void log_result(LogFile* log, const TestCase& test, const Finished& f) {
  if (log == nullptr) {
    return;
  }
  std::string line;
  switch (f.outcome.kind) {
    case OutcomeKind::Passed:
      line = "ok";
      break;
    case OutcomeKind::Failed:
      line = "failed";
      break;
    case OutcomeKind::FailedWithNote:
      line = "failed: " + f.outcome.text.value_or("");
      break;
    case OutcomeKind::TimeLimit:
      line = "failed (time limit exceeded)";
      break;
    case OutcomeKind::Ignored:
      line = f.outcome.text ? "ignored: " + *f.outcome.text : std::string("ignored");
      break;
    case OutcomeKind::Measured:
      line = report_text::bench_summary(f.outcome.bench);
      break;
  }
  line += ' ';
  line += test.name;
  if (f.time) {
    line += " <" + report_text::seconds(*f.time, 3) + ">";
  }
  line += '\n';
  log->write(line);
}

std::optional<std::uint64_t> resolve_seed(const RunOptions& options) {
  if (options.shuffle_seed) {
    return options.shuffle_seed;
  }
  if (!options.shuffle) {
    return std::nullopt;
  }
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    failure::fatal(
        "the wall clock is set before 1970-01-01; no shuffle seed can be derived from it");
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

class Run {
 public:
  Run(const RunOptions& options, ReportWriter& writer, LogFile* log, const RunnerConfig& config,
      std::shared_ptr<std::vector<SelectedCase>> list)
      : options_(options),
        writer_(writer),
        log_(log),
        config_(config),
        list_(*list),
        keep_alive_(std::move(list)),
        settings_{!options.nocapture, options.time, false} {}

  RunOutcome& outcome() { return outcome_; }

  // Reports a result; true when fail fast ends the run here.
  bool report(const Finished& f) {
    const TestCase& test = list_[f.slot].test;
    outcome_.state.record(test, f.outcome, f.output);
    log_result(log_, test, f);
    writer_.case_result(test, f.outcome, f.time, f.output, outcome_.state);
    return options_.fail_fast && is_failure(f.outcome.kind);
  }

  // Starts a case that gets no thread; true when it was handled so.
  bool settle_without_thread(const TestCase& test, std::size_t slot) {
    if (!test.ignore && options_.run_tests) {
      return false;
    }
    report_ignored(test, slot);
    return true;
  }

  void report_ignored(const TestCase& test, std::size_t slot) {
    Finished f;
    f.slot = slot;
    f.outcome.kind = OutcomeKind::Ignored;
    if (test.ignore && test.ignore_message) {
      f.outcome.text = std::string(*test.ignore_message);
    }
    report(f);  // an ignored case never stops the run
  }

  bool stopped() const { return stopped_; }

  // Runs the slots [first, last) of the list as cases, each on a case
  // thread, at most the thread count at once.
  void run_tests(std::size_t first, std::size_t last) {
    CasePool pool(config_.threads, settings_, keep_alive_);
    try {
      schedule(pool, first, last);
    } catch (const OutputBroken&) {
      pool.wind_down(config_.broken_output_grace);
      throw;
    }
  }

  void run_benchmarks(std::size_t first, std::size_t last) {
    ExecSettings bench_settings = settings_;
    bench_settings.measure_benchmarks = true;
    CasePool pool(1, bench_settings, keep_alive_);
    try {
      for (std::size_t slot = first; slot < last && !stopped_; ++slot) {
        const TestCase& test = list_[slot].test;
        writer_.case_started(test);
        if (test.ignore) {
          report_ignored(test, slot);
          continue;
        }
        Finished f = pool.submit(test, slot) ? *pool.next_result(std::nullopt)
                                             : run_on_own_thread(test, slot, bench_settings);
        if (report(f)) {
          stopped_ = true;
        }
      }
    } catch (const OutputBroken&) {
      pool.wind_down(config_.broken_output_grace);
      throw;
    }
  }

 private:
  // Only when the OS refuses every case thread: the case runs on the
  // runner's thread, renamed after it for the time it runs.
  static Finished run_on_own_thread(const TestCase& test, std::size_t slot,
                                    const ExecSettings& settings) {
    const std::string own_name = platform::current_thread_name();
    const std::string_view own_failure_name = failure::thread_name();
    Finished f = execute_case(test, slot, settings);
    platform::set_current_thread_name(own_name);
    failure::set_thread_name(own_failure_name);
    return f;
  }

  // Starts cases in order until the thread count runs, then waits for the
  // next result, waking for long-running deadlines (more than one thread).
  void schedule(CasePool& pool, std::size_t first, std::size_t last) {
    const bool deadlines_on = config_.threads > 1;
    std::deque<std::pair<Clock::time_point, std::size_t>> deadlines;
    std::vector<bool> reported(last, false);
    std::size_t next = first;
    std::size_t running = 0;
    while (!stopped_ && (next < last || running > 0)) {
      while (!stopped_ && running < config_.threads && next < last) {
        std::size_t slot = next++;
        const TestCase& test = list_[slot].test;
        writer_.case_started(test);
        if (settle_without_thread(test, slot)) {
          reported[slot] = true;
          continue;
        }
        if (pool.submit(test, slot)) {
          ++running;
          if (deadlines_on) {
            deadlines.emplace_back(Clock::now() + config_.long_running, slot);
          }
        } else {
          reported[slot] = true;
          if (report(run_on_own_thread(test, slot, settings_))) {
            stopped_ = true;
          }
        }
      }
      if (stopped_ || running == 0) {
        continue;
      }
      std::optional<Clock::time_point> until;
      if (!deadlines.empty()) {
        until = deadlines.front().first;
      }
      std::optional<Finished> f = pool.next_result(until);
      if (!deadlines.empty()) {
        Clock::time_point now = Clock::now();
        while (!deadlines.empty() && deadlines.front().first <= now) {
          std::size_t slot = deadlines.front().second;
          deadlines.pop_front();
          if (!reported[slot]) {
            writer_.long_running(list_[slot].test);
          }
        }
      }
      if (f) {
        --running;
        reported[f->slot] = true;
        if (report(*f)) {
          stopped_ = true;
        }
      }
    }
    if (stopped_ && running > 0) {
      pool.abandon();
      outcome_.abandoned = true;
    }
  }

  const RunOptions& options_;
  ReportWriter& writer_;
  LogFile* log_;
  const RunnerConfig& config_;
  std::vector<SelectedCase>& list_;
  std::shared_ptr<const void> keep_alive_;  // owns list_, also for abandoned threads
  ExecSettings settings_;
  RunOutcome outcome_;
  bool stopped_ = false;
};

}  // namespace

RunOutcome run_cases(const RunOptions& options, std::span<const TestCase> cases,
                     ReportWriter& writer, LogFile* log, const RunnerConfig& config) {
  const Clock::time_point start = Clock::now();

  std::vector<SelectedCase> selected = select_cases(options, cases);
  const std::size_t total = selected.size();

  // Benchmarks to be measured are set apart and run last. The list is
  // shared with the case threads (see CasePool).
  auto shared_list = std::make_shared<std::vector<SelectedCase>>();
  std::vector<SelectedCase>& list = *shared_list;
  std::vector<SelectedCase> benches;
  list.reserve(total);
  for (SelectedCase& c : selected) {
    if (options.run_benches && c.test.bench != nullptr && c.test.test == nullptr) {
      benches.push_back(c);
    } else {
      list.push_back(c);
    }
  }
  std::optional<std::uint64_t> seed = resolve_seed(options);
  if (seed) {
    shuffle_cases(list, *seed);
  }
  const std::size_t case_count = list.size();
  list.insert(list.end(), benches.begin(), benches.end());

  Run run(options, writer, log, config, shared_list);
  RunState& state = run.outcome().state;
  state.total = total;
  state.filtered_out = cases.size() - total;

  writer.run_start(total, seed);
  run.run_tests(0, case_count);
  if (!run.stopped()) {
    run.run_benchmarks(case_count, list.size());
  }
  state.suite_time = std::chrono::duration_cast<Duration>(Clock::now() - start);
  run.outcome().passed = writer.run_finish(state);
  // The entries point into `list`, which ends here.
  RunOutcome out = std::move(run.outcome());
  out.state.successes.clear();
  out.state.failures.clear();
  out.state.time_failures.clear();
  out.state.ignored_cases.clear();
  return out;
}

void list_cases(const RunOptions& options, std::span<const TestCase> cases, ReportWriter& writer,
                LogFile* log) {
  std::vector<SelectedCase> selected = select_cases(options, cases);
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
  writer.discovery_start();
  for (const SelectedCase& c : selected) {
    bool bench = c.test.bench != nullptr && c.test.test == nullptr;
    (bench ? benchmarks : tests) += 1;
    ignored += c.test.ignore ? 1 : 0;
    writer.case_discovered(c.test, bench);
    if (log != nullptr) {
      log->write(std::string(bench ? "benchmark " : "test ") + std::string(c.test.name) + "\n");
    }
  }
  writer.discovery_finish(tests, benchmarks, ignored);
}

}  // namespace harness
