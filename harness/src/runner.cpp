#include "runner.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "case_exec.hpp"
#include "failure.hpp"
#include "platform/sys_error.hpp"
#include "platform/thread.hpp"
#include "selection.hpp"

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// Case threads, started as needed up to the thread count and reused; each
// renames itself after the case it runs.
class CasePool {
 public:
  CasePool(std::size_t max_threads, ExecSettings settings)
      : shared_(std::make_shared<Shared>()), max_threads_(max_threads) {
    shared_->settings = settings;
  }
  CasePool(const CasePool&) = delete;
  CasePool& operator=(const CasePool&) = delete;

  // Waits for the cases still running (unless abandoned) and ends the
  // threads. This is also what lets running cases clean up after themselves
  // when a report write throws OutputBroken: no case is started after it.
  ~CasePool() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stop = true;
    }
    shared_->job_cv.notify_all();
    for (std::thread& t : threads_) {
      if (abandoned_) {
        t.detach();
      } else {
        t.join();
      }
    }
  }

  // Leaves running cases to themselves: the threads are detached, not joined.
  void abandon() { abandoned_ = true; }

  // False when no thread could be started because of a thread limit: the
  // caller runs the case on its own thread.
  bool submit(const TestCase& test, std::size_t slot) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->idle == 0 && threads_.size() < max_threads_) {
      lock.unlock();
      if (!add_thread()) {
        if (threads_.empty()) {
          return false;
        }
      }
      lock.lock();
    }
    shared_->jobs.push_back({&test, slot});
    lock.unlock();
    shared_->job_cv.notify_one();
    return true;
  }

  // The next result, or nothing when `until` passes first.
  std::optional<Finished> next_result(std::optional<Clock::time_point> until) {
    std::unique_lock lock(shared_->mutex);
    auto ready = [&] { return !shared_->results.empty(); };
    if (until) {
      if (!shared_->result_cv.wait_until(lock, *until, ready)) {
        return std::nullopt;
      }
    } else {
      shared_->result_cv.wait(lock, ready);
    }
    Finished f = std::move(shared_->results.front());
    shared_->results.pop_front();
    return f;
  }

 private:
  struct Job {
    const TestCase* test;
    std::size_t slot;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable job_cv;
    std::condition_variable result_cv;
    std::deque<Job> jobs;
    std::deque<Finished> results;
    std::size_t idle = 0;
    bool stop = false;
    ExecSettings settings;
  };

  static void worker(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    while (true) {
      ++shared->idle;
      shared->job_cv.wait(lock, [&] { return shared->stop || !shared->jobs.empty(); });
      --shared->idle;
      if (shared->stop) {
        return;
      }
      Job job = shared->jobs.front();
      shared->jobs.pop_front();
      lock.unlock();
      Finished f = execute_case(*job.test, job.slot, shared->settings);
      lock.lock();
      shared->results.push_back(std::move(f));
      shared->result_cv.notify_one();
    }
  }

  bool add_thread() {
    try {
      threads_.emplace_back(worker, shared_);
      return true;
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::resource_unavailable_try_again) {
        return false;
      }
      failure::fatal("failed to spawn thread to run test: " +
                     platform::SysError::from_os(e.code().value()).display());
    }
  }

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  std::size_t max_threads_;
  bool abandoned_ = false;
};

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
      std::vector<SelectedCase>& list)
      : options_(options),
        writer_(writer),
        log_(log),
        config_(config),
        list_(list),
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

  // Runs the slots [first, last) of the list as cases.
  void run_tests(std::size_t first, std::size_t last) {
    if (config_.threads <= 1) {
      run_serially(first, last);
    } else {
      run_concurrently(first, last);
    }
  }

  void run_benchmarks(std::size_t first, std::size_t last) {
    ExecSettings bench_settings = settings_;
    bench_settings.measure_benchmarks = true;
    CasePool pool(1, bench_settings);
    for (std::size_t slot = first; slot < last && !stopped_; ++slot) {
      const TestCase& test = list_[slot].test;
      writer_.case_started(test);
      if (test.ignore) {
        report_ignored(test, slot);
        continue;
      }
      Finished f = pool.submit(test, slot) ? *pool.next_result(std::nullopt)
                                           : execute_case(test, slot, bench_settings);
      if (report(f)) {
        stopped_ = true;
      }
    }
  }

 private:
  // One case at a time on the runner's own thread, renamed after each case:
  // the cheapest way to give every case a thread of its name.
  void run_serially(std::size_t first, std::size_t last) {
    const std::string own_name = platform::current_thread_name();
    const std::string_view own_failure_name = failure::thread_name();
    for (std::size_t slot = first; slot < last && !stopped_; ++slot) {
      const TestCase& test = list_[slot].test;
      writer_.case_started(test);
      if (settle_without_thread(test, slot)) {
        continue;
      }
      if (report(execute_case(test, slot, settings_))) {
        stopped_ = true;
      }
    }
    platform::set_current_thread_name(own_name);
    failure::set_thread_name(own_failure_name);
  }

  void run_concurrently(std::size_t first, std::size_t last) {
    auto pool = std::make_unique<CasePool>(config_.threads, settings_);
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
        if (pool->submit(test, slot)) {
          ++running;
          deadlines.emplace_back(Clock::now() + config_.long_running, slot);
        } else {
          reported[slot] = true;
          if (report(execute_case(test, slot, settings_))) {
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
      std::optional<Finished> f = pool->next_result(until);
      Clock::time_point now = Clock::now();
      while (!deadlines.empty() && deadlines.front().first <= now) {
        std::size_t slot = deadlines.front().second;
        deadlines.pop_front();
        if (!reported[slot]) {
          writer_.long_running(list_[slot].test);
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
      pool->abandon();
      outcome_.abandoned = true;
    }
  }

  const RunOptions& options_;
  ReportWriter& writer_;
  LogFile* log_;
  const RunnerConfig& config_;
  std::vector<SelectedCase>& list_;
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

  // Benchmarks to be measured are set apart and run last.
  std::vector<SelectedCase> list;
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

  Run run(options, writer, log, config, list);
  RunState& state = run.outcome().state;
  state.total = total;
  state.filtered_out = cases.size() - total;

  writer.run_start(total, seed);
  run.run_tests(0, case_count);
  if (!run.stopped()) {
    run.run_benchmarks(case_count, list.size());
  }
  state.suite_time = std::chrono::duration_cast<Duration>(Clock::now() - start);
  if (run.outcome().abandoned) {
    // Abandoned case threads still refer to their entries: keep them alive
    // for as long as the process lasts (moving the vector keeps its
    // elements where they are), also when the summary cannot be written.
    static std::mutex graveyard_mutex;
    static std::vector<std::vector<SelectedCase>> graveyard;
    std::lock_guard lock(graveyard_mutex);
    graveyard.push_back(std::move(list));
  }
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
