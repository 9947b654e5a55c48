#pragma once

// The threads cases run on: started as needed up to the thread count and
// kept for the next case; each renames itself after the case it runs.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "case_exec.hpp"

namespace harness {

class CasePool {
 public:
  using Clock = std::chrono::steady_clock;

  // `keep_alive` owns what the submitted cases refer to: threads left running
  // (abandon, wind_down) hold it until they end, so nothing they read is
  // freed under them, not even by the static destructors at exit.
  CasePool(std::size_t max_threads, ExecSettings settings, std::shared_ptr<const void> keep_alive);
  CasePool(const CasePool&) = delete;
  CasePool& operator=(const CasePool&) = delete;
  // Ends the idle threads and joins them; threads left running by abandon()
  // or wind_down() are detached instead.
  ~CasePool();

  // Hands the case to a thread, starting one when every thread is busy and
  // the thread count allows. False when that thread could not be started
  // because of a thread limit: the caller runs the case itself.
  bool submit(const TestCase& test, std::size_t slot);

  // The next result, or nothing when `until` passes first.
  std::optional<Finished> next_result(std::optional<Clock::time_point> until);

  // Starts nothing more and waits up to `grace` for the running cases to
  // end; true when they all did. Cases still running are left to themselves.
  bool wind_down(std::chrono::milliseconds grace);

  // Leaves running cases to themselves: no waiting for them.
  void abandon();

 private:
  struct Job;
  struct Shared;
  static void worker(std::shared_ptr<Shared> shared);
  bool add_thread();
  void stop_and_release(bool join);

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
  std::size_t max_threads_;
  bool released_ = false;
};

}  // namespace harness
