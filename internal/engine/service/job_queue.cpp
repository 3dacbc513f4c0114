/*
 * Runs submitted jobs on at most max_running_ threads and keeps the surplus in a bounded list.
 * Submit starts, queues or skips a firing; Serve then holds on to its place and thread, pulling
 * further jobs through NextLocked until none may start. A firing dropped for lack of time or room
 * goes through SkipLocked into skips_, which one recorder thread empties, calling the skip
 * callbacks without the lock. mu_ guards the queue state and report_mu_ the counters; report_mu_
 * may be taken while mu_ is held, never the reverse.
 */
#include "internal/engine/service/job_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"

namespace service {

// Backups and scripts mostly wait on servers and disks, so a few dozen per core is sensible;
// more than the concurrency limit would only park threads on it.
size_t DefaultMaxRunningJobs(unsigned cores) {
  // 64 jobs per core: 2 cores give 128, and a core count of 0 is taken as 1 and gives 64.
  return std::clamp<size_t>(size_t{64} * std::max(cores, 1u), 64, kMaxRunningJobsCeiling);
}

size_t BoundMaxRunningJobs(int64_t configured, unsigned cores) {
  if (configured <= 0) return DefaultMaxRunningJobs(cores);
  return static_cast<size_t>(std::min<int64_t>(configured, static_cast<int64_t>(kMaxRunningJobsCeiling)));
}

// A limit of 0 is raised to 1, since with no job running no thread would ever come back for the
// waiting ones.
JobQueue::JobQueue(Clock& clock, Workers& workers, size_t max_running, size_t max_waiting)
    : clock_(clock), workers_(workers), max_running_(std::max<size_t>(max_running, 1)), max_waiting_(max_waiting) {}

void JobQueue::Submit(QueuedJob job) {
  bool record = false;
  bool start = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      record = SkipLocked(std::move(job), "引擎正在停止, 本次执行已跳过");
    } else if (running_ < max_running_) {
      // The place is taken under the lock, before the thread exists, so that concurrent submits
      // cannot exceed the limit.
      ++running_;
      start = true;
    } else {
      // This comes before the check for a full queue: with 3 of 3 waiting, dropping the older
      // firing of the same key leaves 2, and the new one fits at the back.
      if (!job.key.empty()) {
        const auto it = by_key_.find(job.key);
        if (it != by_key_.end()) {
          QueuedJob older = std::move(*it->second);
          waiting_.erase(it->second);
          by_key_.erase(it);
          record |= SkipLocked(std::move(older), LateReason());
        }
      }
      if (waiting_.size() >= max_waiting_) {
        record |= SkipLocked(std::move(job), utils::Sprintf("同时运行的任务已达上限%d个, 等待中的执行已达上限%d个, 本次执行已跳过",
                                                            max_running_, max_waiting_));
      } else {
        const std::string key = job.key;
        waiting_.push_back(std::move(job));
        if (!key.empty()) by_key_[key] = std::prev(waiting_.end());
      }
    }
  }
  if (record) StartRecorder();
  if (!start) return;
  if (!workers_.Spawn("任务执行", [this, job = std::move(job)]() mutable { Serve(std::move(job)); })) {
    // Out of threads (logged by Spawn): the firing is lost without a row.
    {
      std::lock_guard lock(mu_);
      --running_;
    }
    CountSkipped(true);
    Report(false);
  }
}

void JobQueue::Serve(QueuedJob job) {
  for (;;) {
    if (!job.run()) {
      CountSkipped(false);
      Report(false);
    }
    job = QueuedJob{};  // what the job holds goes before the next one starts
    bool record = false;
    bool more = false;
    {
      std::lock_guard lock(mu_);
      // The look for work and the release of the place share one lock. Otherwise a job queued
      // between them could be left waiting with no thread to take it.
      more = NextLocked(&job, &record);
      if (!more) --running_;
    }
    if (record) StartRecorder();
    if (!more) return;
  }
}

bool JobQueue::NextLocked(QueuedJob* out, bool* record) {
  while (!waiting_.empty()) {
    QueuedJob job = std::move(waiting_.front());
    waiting_.pop_front();
    if (!job.key.empty()) by_key_.erase(job.key);
    if (job.next != TimePoint{} && clock_.Now() >= job.next) {
      *record |= SkipLocked(std::move(job), LateReason());
      continue;
    }
    *out = std::move(job);
    return true;
  }
  return false;
}

std::string JobQueue::LateReason() const {
  return utils::Sprintf("同时运行的任务已达上限%d个, 到下次执行时间仍未能开始, 本次执行已跳过", max_running_);
}

bool JobQueue::SkipLocked(QueuedJob&& job, std::string reason) {
  job.run = nullptr;
  if (skips_.size() >= kMaxWaitingJobs) {
    // More skips than can wait for their rows: counted and logged, never piled up.
    CountSkipped(true);
    job = QueuedJob{};
    return false;
  }
  skips_.push_back({std::move(job.skip), std::move(reason)});
  job = QueuedJob{};
  // A running recorder will find the new entry by itself, so no second thread is asked for.
  if (recording_) return false;
  recording_ = true;
  return true;
}

void JobQueue::StartRecorder() {
  if (workers_.Spawn("记录跳过的任务执行", [this] { RecordSkips(); })) return;
  std::lock_guard lock(mu_);
  recording_ = false;  // the next skip tries again
}

void JobQueue::RecordSkips() {
  std::unique_lock lock(mu_);
  while (!skips_.empty()) {
    Skip skip = std::move(skips_.front());
    skips_.pop_front();
    lock.unlock();
    if (skip.record) skip.record(skip.reason);
    skip = Skip{};
    CountSkipped(false);
    Report(false);
    lock.lock();
  }
  // Cleared under the same lock that found skips_ empty, so a later skip sees false and starts a
  // new recorder.
  recording_ = false;
}

void JobQueue::Close() {
  bool record = false;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The map holds iterators into waiting_, which the loop is about to invalidate.
    by_key_.clear();
    while (!waiting_.empty()) {
      QueuedJob job = std::move(waiting_.front());
      waiting_.pop_front();
      record |= SkipLocked(std::move(job), "引擎正在停止, 本次执行已跳过");
    }
  }
  if (record) StartRecorder();
}

void JobQueue::CountSkipped(bool unrecorded) {
  std::lock_guard lock(report_mu_);
  ++skipped_;
  ++unlogged_;
  if (unrecorded) ++unrecorded_;
}

void JobQueue::ReportSkipped() { Report(true); }

void JobQueue::Report(bool force) {
  int64_t count = 0, unrecorded = 0, total = 0;
  {
    std::lock_guard lock(report_mu_);
    if (unlogged_ == 0) return;
    const TimePoint now = clock_.Now();
    // Counts held back here stay in unlogged_: one skip logged, three within the minute and one
    // after it give lines of 1 and then 4.
    if (!force && last_report_ != TimePoint{} && now - last_report_ < kSkipReportEvery) return;
    count = unlogged_;
    unrecorded = unrecorded_;
    total = skipped_;
    unlogged_ = 0;
    unrecorded_ = 0;
    last_report_ = now;
  }
  // The count only: each skipped firing's row says why it was skipped.
  logger::Warnf("任务执行跳过#本次统计跳过%d次(其中%d次未写入任务日志)#启动以来共跳过%d次#原因见各次的任务日志", count,
                unrecorded, total);
}

size_t JobQueue::FreePlaces() const {
  std::lock_guard lock(mu_);
  return running_ >= max_running_ ? 0 : max_running_ - running_;
}

size_t JobQueue::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

int64_t JobQueue::Skipped() const {
  std::lock_guard lock(report_mu_);
  return skipped_;
}

}  // namespace service
