// The bound on running jobs: at most so many jobs run at once, each on a thread of its own;
// further firings wait in firing order in a bounded queue without a thread, and the thread of a
// job that ends takes the next one. A firing that cannot start before its entry fires again,
// or finds the queue full, is skipped and recorded as such (off the scheduler's thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/engine/service/clock.h"
#include "internal/engine/service/runtime.h"

namespace service {

// Firings that may wait for a free place among the running jobs.
inline constexpr size_t kMaxWaitingJobs = 10000;
// The running-jobs limit a setting may ask for, and what 0 (no setting) becomes.
inline constexpr size_t kMaxRunningJobsCeiling = kConcurrencyLimit;
size_t DefaultMaxRunningJobs(unsigned cores);
// A set.ini value of 0 or below is the default for this machine; above the ceiling is the ceiling.
size_t BoundMaxRunningJobs(int64_t configured, unsigned cores);

// How often at most the count of skipped firings is logged.
inline constexpr std::chrono::seconds kSkipReportEvery{60};

// One firing of a job as the queue handles it.
struct QueuedJob {
  // A newer firing with the same key stands in for a waiting one, which is then skipped. Empty
  // for runs outside the schedule (dependent tasks, runs on request): they never stand in.
  std::string key;
  // The entry's next firing: a job that has not started by then is skipped. Zero time: no limit.
  TimePoint next{};
  // False when the firing did not start after all (a run of the task still going, its log row
  // could not be written): it counts as skipped.
  std::function<bool()> run;
  // Records that this firing did not run, and why.
  std::function<void(const std::string& reason)> skip;
};

class JobQueue {
 public:
  // Threads come from workers, which must outlive the queue.
  JobQueue(Clock& clock, Workers& workers, size_t max_running, size_t max_waiting = kMaxWaitingJobs);
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Starts the job, or queues it when max_running run already. Never blocks on a job or the store.
  void Submit(QueuedJob job);
  // From now on every waiting job and every new one is skipped (shutdown); running ones go on.
  void Close();

  // Logs the firings skipped since the last such line, if any (the queue itself logs at most
  // once per kSkipReportEvery while firings are being skipped).
  void ReportSkipped();

  size_t max_running() const { return max_running_; }
  // How many jobs could start at once right now (to ready threads ahead of a burst).
  size_t FreePlaces() const;
  size_t Waiting() const;
  int64_t Skipped() const;

 private:
  struct Skip {
    std::function<void(const std::string&)> record;
    std::string reason;
  };
  // Runs job, then every waiting job it can start, on the calling thread.
  void Serve(QueuedJob job);
  // Need mu_ held. SkipLocked hands the firing's skip to the recorder; true when the recorder
  // must be started (after mu_ is released). NextLocked pops the next job that may still start,
  // skipping those whose next firing has come.
  bool SkipLocked(QueuedJob&& job, std::string reason);
  bool NextLocked(QueuedJob* out, bool* record);
  std::string LateReason() const;
  // One thread at a time writes the rows of skipped firings, so that the scheduler's thread
  // never waits for the store.
  void StartRecorder();
  void RecordSkips();
  // Every firing that did not run is counted here; unrecorded: it got no log row.
  void CountSkipped(bool unrecorded);
  // Logs the count unless one was logged within kSkipReportEvery (force: logs anyway).
  void Report(bool force);

  Clock& clock_;
  Workers& workers_;
  const size_t max_running_;
  const size_t max_waiting_;

  mutable std::mutex mu_;
  size_t running_ = 0;                                                // guarded by mu_
  std::list<QueuedJob> waiting_;                                      // firing order; guarded by mu_
  std::unordered_map<std::string, std::list<QueuedJob>::iterator> by_key_;  // guarded by mu_
  std::deque<Skip> skips_;   // not yet recorded; guarded by mu_
  bool recording_ = false;   // a thread records skips_; guarded by mu_
  bool closed_ = false;      // guarded by mu_

  mutable std::mutex report_mu_;
  int64_t skipped_ = 0;     // since the start; guarded by report_mu_
  int64_t unlogged_ = 0;    // skipped since the last report line; guarded by report_mu_
  int64_t unrecorded_ = 0;  // of those, dropped without a row (too many to record); guarded by report_mu_
  TimePoint last_report_{};  // guarded by report_mu_
};

}  // namespace service
