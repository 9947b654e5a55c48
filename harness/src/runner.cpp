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
// next case itself: no hand-over between threads per case. The runner's
// thread starts the first cases, then only waits for the end of the run, a
// stop, or the next long-running deadline. Every report event is written
// under `mutex`, one at a time.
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
  std::size_t running = 0;  // started on a thread, result not yet reported
  std::deque<std::pair<Clock::time_point, std::size_t>> deadlines;
  std::vector<bool> reported;
  std::chrono::milliseconds long_running{0};
  // No further case starts and no further event is written: fail fast, or
  // a report write that failed (`broken`).
  bool stopped = false;
  std::optional<OutputBroken> broken;
  // Where collected report text goes (RunnerConfig::output), and when the
  // runner's thread last planned to write what waits there.
  StdoutSink* output = nullptr;
  std::optional<Clock::time_point> planned_write;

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
  // unreported; true when it reported one.
  bool notice_overdue_locked() {
    if (deadlines.empty()) {
      return false;
    }
    bool noticed = false;
    const Clock::time_point now = Clock::now();
    while (!deadlines.empty() && deadlines.front().first <= now) {
      const std::size_t slot = deadlines.front().second;
      deadlines.pop_front();
      if (!reported[slot]) {
        writer.long_running(test(slot));
        noticed = true;
      }
    }
    return noticed;
  }

  // Starts the next case that needs a thread and returns its slot; cases
  // that get none (ignored, or tests under --bench) are settled on the way.
  std::optional<std::size_t> start_next_locked() {
    while (!stopped && next < last) {
      const std::size_t slot = next++;
      const TestCase& t = test(slot);
      writer.case_started(t);
      if (t.ignore || (!benchmarks && !options.run_tests)) {
        report_ignored_locked(t, slot);
        continue;
      }
      ++running;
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

  // Writes the collected report text when it is due (see
  // StdoutSink::deliver), or at once with `force`. `lock` holds `mutex` on
  // entry and on return; it is released for the write.
  void write_collected(std::unique_lock<std::mutex>& lock, bool force) {
    if (output != nullptr) {
      StdoutSink::Waiting waiting = output->waiting();
      if (waiting.due || force) {
        lock.unlock();
        std::optional<OutputBroken> failed = output->deliver(force, false);
        lock.lock();
        if (failed) {
          stop_broken_locked(*failed);
        }
        waiting = output->waiting();
      }
      if (waiting.due_at != planned_write) {
        runner_cv.notify_one();  // text waits that the runner has not planned for
      }
    }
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
    std::unique_lock lock(s.mutex);
    --s.running;
    if (s.stopped) {
      if (s.running == 0) {
        s.runner_cv.notify_one();  // a broken report waits for the cases
      }
      return;
    }
    std::optional<std::size_t> next;
    bool noticed = false;
    try {
      noticed = s.notice_overdue_locked();
      if (s.report_locked(f)) {
        s.stopped = true;
      }
      next = s.start_next_locked();
    } catch (const OutputBroken& e) {
      s.stop_broken_locked(e);
    }
    // Before the next case runs ("test NAME ... " with one thread) when it
    // is due; the runner's thread writes it otherwise.
    s.write_collected(lock, noticed);
    if (s.stopped || !next) {
      return;
    }
    slot = *next;
  }
}

// Only when the OS refuses every case thread: cases run on the runner's
// thread, renamed after each for the time it runs.
void run_cases_on_own_thread(const std::shared_ptr<Shared>& shared, std::size_t slot) {
  const std::string own_name = platform::current_thread_name();
  const std::string_view own_failure_name = failure::thread_name();
  run_cases_from(shared, slot);
  platform::set_current_thread_name(own_name);
  failure::set_thread_name(own_failure_name);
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
    s.output = config_.output;
    if (s.output != nullptr) {
      s.output->set_collecting(true);
    }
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
        // Written before the case runs when due, still under the lock: no
        // case thread can be writing yet, nor report anything before the
        // first cases have all started.
        if (s.output != nullptr) {
          if (std::optional<OutputBroken> failed = s.output->deliver(false, false)) {
            throw *failed;
          }
        }
        if (!start_thread(threads, *slot)) {
          lock.unlock();
          run_cases_on_own_thread(shared_, *slot);
          lock.lock();
        }
      }
      s.write_collected(lock, false);
      // Wakes for the next long-running deadline and for text that waits to
      // be written (batched output is due after a while).
      while (!s.finished_locked()) {
        std::optional<Clock::time_point> wake;
        if (!s.deadlines.empty()) {
          wake = s.deadlines.front().first;
        }
        s.planned_write = s.output != nullptr ? s.output->waiting().due_at : std::nullopt;
        if (s.planned_write && (!wake || *s.planned_write < *wake)) {
          wake = s.planned_write;
        }
        if (!wake) {
          s.runner_cv.wait(lock);
        } else if (s.runner_cv.wait_until(lock, *wake) == std::cv_status::timeout) {
          s.write_collected(lock, s.notice_overdue_locked());
        }
      }
    } catch (const OutputBroken& e) {
      s.stop_broken_locked(e);
    }
    // Everything reported so far is written before the run goes on.
    if (s.output != nullptr) {
      lock.unlock();
      std::optional<OutputBroken> failed = s.output->deliver(true, true);
      s.output->set_collecting(false);
      lock.lock();
      if (failed) {
        s.stop_broken_locked(*failed);
      }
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
  run.outcome().passed = writer.run_finish(state);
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
