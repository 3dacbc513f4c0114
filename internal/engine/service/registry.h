// The task registry: every enabled task in the cron scheduler under its decimal id, with the
// job pipeline behind each entry, plus the run counter that shutdown drains. The process uses
// one (scheduler.h); tests and benchmarks build their own around a fake clock and store.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/utils/status.h"
#include "internal/engine/service/clock.h"
#include "internal/engine/service/cron_scheduler.h"
#include "internal/engine/service/job_queue.h"
#include "internal/engine/service/pipeline.h"
#include "internal/engine/service/runtime.h"
#include "internal/store/task.h"

namespace service {

// Start-up loads enabled tasks page by page, pages 1 to 999 of this many.
inline constexpr int64_t kLoadPageSize = 1000;
inline constexpr int64_t kLoadPageLimit = 1000;

// What a run on request did.
enum class RunStart : int64_t {
  kStarted = 1,     // a new run started (or waits for a free place among the running jobs)
  kRetryWoken = 2,  // a run pausing before its retry makes that retry now
};

class Registry {
 public:
  // max_running: jobs running at once (0: the default for this machine); further firings wait
  // in a queue of max_waiting.
  explicit Registry(PipelineEnv env, size_t slots = kConcurrencyLimit, size_t max_running = 0,
                    size_t max_waiting = kMaxWaitingJobs);
  // Stops the scheduler and waits for every job and follow-up it started.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Starts the scheduler and adds every enabled task; a store failure is fatal.
  void Initialize();
  // Schedules the task under its id with its Spec; logged and skipped when its protocol has no
  // handler or its Spec does not parse. An id already present keeps its entry.
  void Add(models::Task task);
  // Replaces the task's entry (the old one goes even when the new one is rejected).
  void RemoveAndAdd(models::Task task);
  void Remove(int64_t task_id);
  // Zero time unless the task is an enabled main task with an entry.
  TimePoint NextRunTime(const models::Task& task) const;
  // Stops the scheduler, skips the firings still waiting, then waits for every running job.
  void WaitAndExit();
  // Starts the task's job outside the scheduler (dependent tasks), under the running-jobs limit.
  void Run(models::Task task);

  // The engine side of the control channel. TaskStore reloads an enabled task from the store and
  // replaces its entry; DeTask drops the entry; TaskTimeInfo is the stored task's next run.
  void TaskStore(int64_t task_id);
  void DeTask(int64_t task_id);
  utils::Result<TimePoint> TaskTimeInfo(int64_t task_id);
  // Runs the stored task now as RunOnRequest does. Errors: "no such task", a disabled task, a
  // protocol without handler, the store's own error, or RunOnRequest's; the run's outcome is in
  // its log row.
  utils::Result<RunStart> RunNow(int64_t task_id);
  // A run asked for outside the schedule, whatever the task's status: a run of the task pausing
  // before a retry makes that retry at once instead; a task that forbids parallel runs and is
  // running refuses (kRefused, saying so); otherwise a new run goes through the same pipeline
  // as a firing (its own log row, the running-jobs limit).
  utils::Result<RunStart> RunOnRequest(models::Task task);
  // Cancels the task's runs under way (their attempt ends, no retry follows); kNotFound when
  // none is. The answer is how many runs were cancelled.
  utils::Result<int64_t> CancelRuns(int64_t task_id);

  // Blocks until every job and follow-up started so far has ended.
  void WaitIdle();
  const Cron& cron() const { return cron_; }
  const Pipeline& pipeline() const { return pipeline_; }
  Pipeline& pipeline() { return pipeline_; }
  const JobQueue& queue() const { return queue_; }
  // Logs how many firings were skipped since the last such line.
  void ReportSkipped() { queue_.ReportSkipped(); }

 private:
  void Schedule(models::Task task, bool replace);
  // Counts the job as running until it has run, been skipped or could not be started, and
  // hands it to the queue. A scheduled firing has a key (its entry) and a next run time.
  void Launch(const TaskJob& job, const std::string& key, TimePoint due, TimePoint next);

  PipelineEnv env_;
  TaskCount count_;
  Workers workers_;
  Pipeline pipeline_;
  JobQueue queue_;
  Cron cron_;
};

}  // namespace service
