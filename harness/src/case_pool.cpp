#include "case_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "failure.hpp"
#include "platform/sys_error.hpp"

namespace harness {

namespace {

// A short case ends, and the runner hands out the next one, within a few
// microseconds. A thread waiting for either first yields the processor
// between looks for a while: when the thread it waits for shares its core,
// that runs it at once, and otherwise the hand-over is caught without the
// cost of sleeping and being woken. After that it sleeps on the condition
// variable.
constexpr std::chrono::microseconds kYieldFor{50};

template <class Ready>
bool spin_until(Ready ready) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  while (!ready()) {
    if (Clock::now() - start >= kYieldFor) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

struct CasePool::Job {
  const TestCase* test;
  std::size_t slot;
};

struct CasePool::Shared {
  std::mutex mutex;
  std::condition_variable job_cv;
  std::condition_variable result_cv;
  std::condition_variable ended_cv;
  std::deque<Job> jobs;
  std::deque<Finished> results;
  // Threads waiting for a job (spinning or asleep); each takes one job.
  std::size_t idle = 0;
  // Threads not yet ended.
  std::size_t alive = 0;
  bool stop = false;
  // Mirrors of jobs.size(), results.size() and stop for waiting without the
  // lock.
  std::atomic<std::size_t> job_count{0};
  std::atomic<std::size_t> result_count{0};
  std::atomic<bool> stopping{false};
  ExecSettings settings;
  std::shared_ptr<const void> keep_alive;

  // Tells every thread to end and drops the queued jobs; the caller holds
  // `mutex` and wakes the threads.
  void cancel_locked() {
    stop = true;
    stopping = true;
    jobs.clear();
    job_count = 0;
  }
};

CasePool::CasePool(std::size_t max_threads, ExecSettings settings,
                   std::shared_ptr<const void> keep_alive)
    : shared_(std::make_shared<Shared>()), max_threads_(max_threads) {
  shared_->settings = std::move(settings);
  shared_->keep_alive = std::move(keep_alive);
}

CasePool::~CasePool() {
  if (!released_) {
    stop_and_release(true);
  }
}

void CasePool::stop_and_release(bool join) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->cancel_locked();
  }
  shared_->job_cv.notify_all();
  for (std::thread& t : threads_) {
    if (join) {
      t.join();
    } else {
      t.detach();
    }
  }
  threads_.clear();
  released_ = true;
}

void CasePool::abandon() {
  stop_and_release(false);
}

bool CasePool::wind_down(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mutex);
  shared_->cancel_locked();
  shared_->job_cv.notify_all();
  const bool ended = shared_->ended_cv.wait_for(lock, grace, [&] { return shared_->alive == 0; });
  lock.unlock();
  stop_and_release(ended);
  return ended;
}

bool CasePool::submit(const TestCase& test, std::size_t slot) {
  std::unique_lock lock(shared_->mutex);
  shared_->jobs.push_back({&test, slot});
  ++shared_->job_count;
  // Every idle thread takes one job; a job beyond them needs a new thread. A
  // thread already woken for an earlier job stays counted as idle until it
  // takes that job, but that job is counted in `jobs` too.
  const bool needs_thread = shared_->jobs.size() > shared_->idle && threads_.size() < max_threads_;
  lock.unlock();
  if (!needs_thread) {
    shared_->job_cv.notify_one();
    return true;
  }
  if (add_thread()) {
    return true;
  }
  lock.lock();
  if (shared_->jobs.empty() || shared_->jobs.back().slot != slot) {
    return true;  // a thread that came free meanwhile took it
  }
  shared_->jobs.pop_back();
  --shared_->job_count;
  return false;
}

std::optional<Finished> CasePool::next_result(std::optional<Clock::time_point> until) {
  Shared& s = *shared_;
  spin_until([&] { return s.result_count.load(std::memory_order_acquire) > 0; });
  std::unique_lock lock(s.mutex);
  auto ready = [&] { return !s.results.empty(); };
  if (until) {
    if (!s.result_cv.wait_until(lock, *until, ready)) {
      return std::nullopt;
    }
  } else {
    s.result_cv.wait(lock, ready);
  }
  Finished f = std::move(s.results.front());
  s.results.pop_front();
  --s.result_count;
  return f;
}

void CasePool::worker(std::shared_ptr<Shared> shared) {
  Shared& s = *shared;
  std::unique_lock lock(s.mutex);
  while (true) {
    if (s.jobs.empty() && !s.stop) {
      ++s.idle;
      lock.unlock();
      spin_until([&] {
        return s.job_count.load(std::memory_order_acquire) > 0 ||
               s.stopping.load(std::memory_order_acquire);
      });
      lock.lock();
      s.job_cv.wait(lock, [&] { return s.stop || !s.jobs.empty(); });
      --s.idle;
    }
    if (s.stop) {
      break;
    }
    Job job = s.jobs.front();
    s.jobs.pop_front();
    --s.job_count;
    lock.unlock();
    Finished f = execute_case(*job.test, job.slot, s.settings);
    lock.lock();
    s.results.push_back(std::move(f));
    ++s.result_count;
    s.result_cv.notify_one();
  }
  --s.alive;
  s.ended_cv.notify_all();
}

bool CasePool::add_thread() {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->alive;
  }
  try {
    threads_.emplace_back(worker, shared_);
    return true;
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->alive;
    }
    if (e.code() == std::errc::resource_unavailable_try_again) {
      return false;
    }
    failure::fatal("failed to spawn thread to run test: " +
                   platform::SysError::from_os(e.code().value()).display());
  }
}

}  // namespace harness
