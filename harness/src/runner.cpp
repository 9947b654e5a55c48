#include "runner.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "case_exec.hpp"
#include "failure_header.hpp"
#include "platform/sys_error.hpp"
#include "platform/thread.hpp"
#include "selection.hpp"

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

bool is_failure(OutcomeKind k) {
  return k == OutcomeKind::Failed || k == OutcomeKind::FailedWithNote ||
         k == OutcomeKind::TimeLimit;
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

// The run as the case threads and the runner's thread share it. Each case
// thread runs a case, then, under `mutex`, reports its result and starts the
// next case itself; the runner's thread starts the first cases, then only
// waits for the end of the run, a stop, or the next long-running deadline.
// Every report event is written under `mutex`, one at a time, and written
// out when it happens (the writers flush each event).
//
// Why case threads report, rather than a runner that alone starts cases and
// drains a result channel: with one thread that design hands every case over
// twice between threads (runner to case thread, result back), a wake-up each
// way: about 10 us per case measured (10,000 hand-overs of an empty job
// between two threads under one lock: 105 ms, where GoogleTest runs 10,000
// trivial tests in 33 ms and this runner in 24-29 ms, bench/harness.sh).
// Reporting from the case thread costs one lock. What the runner's design
// guarantees holds all the same, because starting, reporting and the
// deadline queue all happen under `mutex`:
// - event order: a case's start is written before its thread runs it, its
//   long-running notice only while its result is unreported, its result
//   after both, run finish after every result
//   (Runner.OneThreadAlternatesStartAndResult,
//   Runner.LongRunningNoticeOncePerSlowCaseOnlyWithSeveralThreads,
//   Runner.ALaterCasesNoticeComesAtItsDeadline);
// - at most N cases run: a thread takes the next case only once its own
//   has been reported, and the runner starts N threads at most
//   (Runner.AtMostNCasesAtOnceStartedInRegistryOrder,
//   Runner.SchedulingKeepsTheThreadCountBusyAndNoticesOnlyLongCases);
// - with one thread, start and result alternate strictly in registry order
//   (Runner.OneThreadAlternatesStartAndResult);
// - `--no-capture` output comes right after "test NAME ... ": the start is
//   flushed before the case function is called
//   (SelftestRun.NoCaptureWritesRightAfterTheStartText);
// - fail fast waits for no running case (SelftestRun.FailFastStopsAtOnce).
// A write that blocks (a reader that stopped reading) holds `mutex`, and so
// every case thread at its next result; nothing but that write waits on it,
// and an interrupt ends the process without taking it.
//
// Held by shared_ptr: a case thread left running (fail fast, a broken
// report) keeps it alive, and once `stopped` is set it touches nothing else.
struct Shared {
  Shared(const RunOptions& options, ReportWriter& writer,
         std::shared_ptr<std::vector<SelectedCase>> list)
      : options(options), writer(writer), list(std::move(list)) {}

  std::mutex mutex;
  std::condition_variable runner_cv;  // the runner's thread waits on it

  // Valid while !stopped (the runner returns only once stopped is set or
  // every case thread has ended).
  const RunOptions& options;
  ReportWriter& writer;
  RunOutcome outcome;

  std::shared_ptr<std::vector<SelectedCase>> list;
  ExecSettings settings;
  bool benchmarks = false;  // the slots hold benchmarks to be measured
  bool deadlines_on = false;
  std::size_t next = 0;
  std::size_t last = 0;
  std::size_t running = 0;  // case threads that have not ended
  std::deque<std::pair<Clock::time_point, std::size_t>> deadlines;
  std::vector<bool> reported;
  std::chrono::milliseconds long_running{0};
  // No further case starts and no further event is written: fail fast, or
  // a report write that failed (`broken`).
  bool stopped = false;
  std::optional<OutputBroken> broken;

  const TestCase& test(std::size_t slot) const { return (*list)[slot].test; }

  // Reports a result; true when fail fast ends the run here.
  bool report_locked(const Finished& f) {
    const TestCase& t = test(f.slot);
    reported[f.slot] = true;
    outcome.state.record(t, f.outcome, f.output);
    writer.case_result(t, f.outcome, f.time, f.output, outcome.state);
    return options.fail_fast && is_failure(f.outcome.kind);
  }

  void report_ignored_locked(const TestCase& t, std::size_t slot) {
    Finished f;
    f.slot = slot;
    f.outcome.kind = OutcomeKind::Ignored;
    if (t.ignore && t.ignore_message) {
      f.outcome.text = std::string(*t.ignore_message);
    }
    report_locked(f);  // an ignored case never stops the run
  }

  // Reports long-running for each passed deadline whose case is still
  // unreported.
  void notice_overdue_locked() {
    const Clock::time_point now = Clock::now();
    while (!deadlines.empty() && deadlines.front().first <= now) {
      const std::size_t slot = deadlines.front().second;
      deadlines.pop_front();
      if (!reported[slot]) {
        writer.long_running(test(slot));
      }
    }
  }

  // Starts the next case that needs a thread and returns its slot, which the
  // caller then runs; cases that get none (ignored, or tests under --bench)
  // are settled on the way.
  std::optional<std::size_t> start_next_locked() {
    while (!stopped && next < last) {
      const std::size_t slot = next++;
      const TestCase& t = test(slot);
      writer.case_started(t);
      if (t.ignore || (!benchmarks && !options.run_tests)) {
        report_ignored_locked(t, slot);
        continue;
      }
      if (deadlines_on) {
        const bool was_empty = deadlines.empty();
        deadlines.emplace_back(Clock::now() + long_running, slot);
        if (was_empty) {
          runner_cv.notify_one();  // the earliest deadline changed
        }
      }
      return slot;
    }
    return std::nullopt;
  }

  bool finished_locked() const { return stopped || (running == 0 && next >= last); }

  void stop_broken_locked(const OutputBroken& e) {
    if (!broken) {
      broken = e;
    }
    stopped = true;
  }

  // A case thread ends: the runner may be waiting for the last one.
  void thread_ends_locked() {
    --running;
    if (finished_locked()) {
      runner_cv.notify_one();
    }
  }
};

// A case thread: runs the case in `slot`, reports it and runs the next one,
// until none remains or the run stops.
void run_cases_from(const std::shared_ptr<Shared>& shared, std::size_t slot) {
  Shared& s = *shared;
  for (;;) {
    Finished f = execute_case(s.test(slot), slot, s.settings);
    std::lock_guard lock(s.mutex);
    std::optional<std::size_t> next;
    if (!s.stopped) {
      try {
        s.notice_overdue_locked();  // deadlines passed before this result
        if (s.report_locked(f)) {
          s.stopped = true;
        }
        next = s.start_next_locked();
      } catch (const OutputBroken& e) {
        s.stop_broken_locked(e);
      }
    }
    if (!next) {
      s.thread_ends_locked();
      return;
    }
    slot = *next;
  }
}

class Run {
 public:
  Run(const RunOptions& options, ReportWriter& writer, const RunnerConfig& config,
      std::shared_ptr<std::vector<SelectedCase>> list)
      : config_(config), shared_(std::make_shared<Shared>(options, writer, std::move(list))) {
    shared_->settings = ExecSettings{!options.nocapture, options.time, false};
    shared_->long_running = config.long_running;
    shared_->reported.assign(shared_->list->size(), false);
  }

  RunOutcome& outcome() { return shared_->outcome; }
  bool stopped() const { return shared_->stopped; }

  // Runs the slots [first, last) of the list as cases, at most the thread
  // count at once.
  void run_tests(std::size_t first, std::size_t last) {
    run_slots(first, last, config_.threads, false);
  }

  // Benchmarks to be measured: one at a time, after every case.
  void run_benchmarks(std::size_t first, std::size_t last) {
    shared_->settings.measure_benchmarks = true;
    run_slots(first, last, 1, true);
  }

 private:
  void run_slots(std::size_t first, std::size_t last, std::size_t thread_count, bool benchmarks) {
    Shared& s = *shared_;
    std::vector<std::thread> threads;
    std::unique_lock lock(s.mutex);
    s.next = first;
    s.last = last;
    s.benchmarks = benchmarks;
    s.deadlines_on = thread_count > 1 && !benchmarks;
    try {
      // The first cases all start before any result is reported.
      while (threads.size() < thread_count) {
        std::optional<std::size_t> slot = s.start_next_locked();
        if (!slot) {
          break;
        }
        ++s.running;
        if (!start_thread(threads, *slot)) {
          lock.unlock();
          run_on_own_thread(*slot);
          lock.lock();
        }
      }
      // Wakes for the next long-running deadline.
      while (!s.finished_locked()) {
        if (s.deadlines.empty()) {
          s.runner_cv.wait(lock);
        } else if (s.runner_cv.wait_until(lock, s.deadlines.front().first) ==
                   std::cv_status::timeout) {
          s.notice_overdue_locked();
        }
      }
    } catch (const OutputBroken& e) {
      s.stop_broken_locked(e);
    }
    if (s.broken) {
      // Cases already running get a while to end and remove what they made.
      const bool ended =
          s.runner_cv.wait_for(lock, config_.broken_output_grace, [&] { return s.running == 0; });
      lock.unlock();
      release(threads, ended);
      throw *s.broken;
    }
    const bool abandoned = s.running > 0;
    lock.unlock();
    if (abandoned) {
      s.outcome.abandoned = true;
    }
    release(threads, !abandoned);
  }

  // Only when the OS refuses every case thread: cases run on the runner's
  // thread, renamed after each for the time it runs.
  void run_on_own_thread(std::size_t slot) {
    const std::string own_name = platform::current_thread_name();
    const std::string_view own_failure_name = failure::thread_name();
    run_cases_from(shared_, slot);
    platform::set_current_thread_name(own_name);
    failure::set_thread_name(own_failure_name);
  }

  // False when the OS refuses the thread for a thread limit.
  bool start_thread(std::vector<std::thread>& threads, std::size_t slot) {
    try {
      threads.emplace_back(run_cases_from, shared_, slot);
      return true;
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::resource_unavailable_try_again) {
        return false;
      }
      failure::fatal("failed to spawn thread to run test: " +
                     platform::SysError::from_os(e.code().value()).display());
    }
  }

  static void release(std::vector<std::thread>& threads, bool join) {
    for (std::thread& t : threads) {
      if (join) {
        t.join();
      } else {
        t.detach();
      }
    }
  }

  const RunnerConfig& config_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

RunOutcome run_cases(const RunOptions& options, std::span<const TestCase> cases,
                     ReportWriter& writer, const RunnerConfig& config) {
  const Clock::time_point start = Clock::now();

  std::vector<SelectedCase> selected = select_cases(options, cases);
  const std::size_t total = selected.size();

  // Benchmarks to be measured are set apart and run last. The list is
  // shared with the case threads (see Shared).
  auto shared_list = std::make_shared<std::vector<SelectedCase>>(std::move(selected));
  std::vector<SelectedCase>& list = *shared_list;
  std::vector<SelectedCase> benches;
  if (options.run_benches) {
    const auto first_bench = std::stable_partition(list.begin(), list.end(), [](const auto& c) {
      return c.test.bench == nullptr || c.test.test != nullptr;
    });
    benches.assign(first_bench, list.end());
    list.erase(first_bench, list.end());
  }
  std::optional<std::uint64_t> seed = resolve_seed(options);
  if (seed) {
    shuffle_cases(list, *seed);
  }
  const std::size_t case_count = list.size();
  list.insert(list.end(), benches.begin(), benches.end());

  Run run(options, writer, config, shared_list);
  RunState& state = run.outcome().state;
  state.total = total;
  state.filtered_out = cases.size() - total;

  writer.run_start(total, seed);
  run.run_tests(0, case_count);
  if (!run.stopped()) {
    run.run_benchmarks(case_count, list.size());
  }
  state.suite_time = std::chrono::duration_cast<Duration>(Clock::now() - start);
  writer.run_finish(state);
  // The verdict, decided here alone: time-limit failures count as failures.
  run.outcome().passed = state.failed == 0;
  // The entries point into `list`, which ends here.
  RunOutcome out = std::move(run.outcome());
  out.state.successes.clear();
  out.state.failures.clear();
  out.state.time_failures.clear();
  out.state.ignored_cases.clear();
  return out;
}

void list_cases(const RunOptions& options, std::span<const TestCase> cases, ReportWriter& writer) {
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
  }
  writer.discovery_finish(tests, benchmarks, ignored);
}

}  // namespace harness
