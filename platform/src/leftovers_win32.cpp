// Tracked children on Windows: one job object holds every child and is set
// to end them all when its last handle closes, that is when this process
// ends, however it ends (the watchdog, when it runs, holds the job too, and
// ends it once this process has ended). end_tracked_children() ends the job
// at once.

#include <windows.h>

#include <chrono>
#include <mutex>

#include "job_win32.hpp"
#include "leftovers_os.hpp"

namespace platform::detail {

namespace {

struct Job {
  std::mutex mutex;
  HANDLE handle = nullptr;
};

Job& job() {
  static Job* j = new Job;  // its handle closes only with the process
  return *j;
}

HANDLE job_handle_locked(Job& j) {
  if (j.handle == nullptr) {
    j.handle = CreateJobObjectW(nullptr, nullptr);
    if (j.handle != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
  }
  return j.handle;
}

}  // namespace

void track_child(OsProcess process) {
  Job& j = job();
  std::lock_guard lock(j.mutex);
  HANDLE h = job_handle_locked(j);
  // Best effort: a process that may not join a job (an outer job forbids
  // it) still runs.
  if (h != nullptr) {
    AssignProcessToJobObject(h, reinterpret_cast<HANDLE>(process));
  }
}

void untrack_child(OsProcess) {
  // The job forgets a process by itself when it ends.
}

HANDLE tracked_children_job() {
  Job& j = job();
  std::lock_guard lock(j.mutex);
  return job_handle_locked(j);
}

void end_job(HANDLE handle) {
  TerminateJobObject(handle, 1);
  // Every process of the job has ended once no process is left in it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(handle, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr) ||
        info.ActiveProcesses == 0) {
      break;
    }
    Sleep(1);
  }
}

void end_tracked_children() {
  Job& j = job();
  std::lock_guard lock(j.mutex);
  if (j.handle != nullptr) {
    end_job(j.handle);
  }
}

}  // namespace platform::detail
