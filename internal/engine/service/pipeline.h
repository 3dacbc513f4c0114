// The job pipeline: what one firing of a task does. It writes a running (or skipped) task-log
// row, runs the task's handler with retries under the concurrency limit, records the outcome
// and hands off the notification and the dependent tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/connections/notify/queue.h"
#include "internal/engine/service/clock.h"
#include "internal/engine/service/handler.h"
#include "internal/engine/service/runtime.h"
#include "internal/engine/service/store.h"
#include "internal/store/task.h"

namespace service {

// The outcome of one job.
struct TaskResult {
  std::string Result;  // the output (the error text when a failed run had no output)
  utils::Status Err;   // the last attempt's error
  int RetryTimes = 0;  // failed attempts before the success, or the task's RetryTimes
};

// The result's last line of a run cancelled on request, and of a run whose retry the engine's
// stop prevented.
inline constexpr const char* kCancelledText = "已取消";
inline constexpr const char* kStoppedBeforeRetryText = "引擎正在停止，不再重试";
// The reason of a skipped firing that found the task's previous run still going.
inline constexpr const char* kStillRunningText = "上一次执行尚未结束（任务不允许并行执行），本次执行已跳过";
// The reason of a skipped firing that found the task's restore test running.
inline constexpr const char* kRestoreTestRunningText = "任务的还原校验正在进行，本次执行已跳过";

// A run in progress as a run on request, a cancel and the engine's stop reach it. Safe for
// concurrent use.
class RunControl {
 public:
  // The parent of every attempt's context: a cancel ends the attempt under way.
  const utils::Context& context() const { return context_; }
  // Ends the pause before a retry, so that the retry starts at once; false when the run is not
  // pausing.
  bool Wake();
  // Ends the attempt under way or the pause; no attempt follows.
  void Cancel();
  // Ends the pause without a further attempt (the engine stops).
  void Stop();
  bool cancelled() const { return cancelled_; }
  bool stopped() const { return stopped_; }
  // The pause before a retry, ended early by Wake, Cancel or Stop.
  void Pause(Clock& clock, std::chrono::seconds duration);

 private:
  const utils::Context context_ = utils::Context::WithCancel(utils::Context::Background());
  Alarm alarm_;
  std::mutex mu_;
  bool pausing_ = false;  // guarded by mu_
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> stopped_{false};
};

using NotifyFn = std::function<void(notify::Message)>;
using HandlerFactory = std::function<std::shared_ptr<Handler>(int protocol)>;

// The bounds the console keeps retries within; stored values beyond them are clamped.
inline constexpr int kMaxRetryTimes = 10;
inline constexpr int kMaxRetryIntervalSeconds = 3600;
// A task's output beyond this many bytes keeps its first and last halves and says how much was cut.
inline constexpr size_t kOutputCap = size_t{1} << 20;
// Pause between two tries of a task-log write, and how often at most a failing one is warned about.
inline constexpr std::chrono::seconds kStoreRetryPause{1};
inline constexpr std::chrono::seconds kStoreRetryWarnEvery{60};
// How long the running row of a run outside the schedule (dependent task, run on request) may
// be retried before the run is given up; a firing retries until its entry's next run time.
inline constexpr std::chrono::minutes kStartRowPatience{10};

// The text itself when it fits in cap bytes; otherwise its first and last parts (cut at
// character boundaries) around a note of how many bytes were left out.
std::string CapOutput(std::string text, size_t cap = kOutputCap);

// What the pipeline reaches outside itself; each must outlive it.
struct PipelineEnv {
  Clock& clock;
  Store& store;
  NotifyFn notify;
  HandlerFactory handlers;
};

class Pipeline;

// The job of one task: its own copy of the task and its handler. Copies share both.
class TaskJob {
 public:
  TaskJob() = default;
  // False when the task's protocol has no handler.
  explicit operator bool() const { return pipeline_ != nullptr; }
  // A whole run. due: the run time of the firing (zero time for a run outside the schedule);
  // next: the entry's next run time, by which the running row must have been written (zero
  // time: kStartRowPatience from now). False when the run did not start.
  bool Run(TimePoint due, TimePoint next) const;
  // Only a skipped row (status 3) at the firing's run time, with the reason as its result.
  void Skip(TimePoint due, const std::string& reason) const;
  // A run outside the schedule.
  void operator()() const { Run(TimePoint{}, TimePoint{}); }
  const models::Task& task() const { return *task_; }

 private:
  friend class Pipeline;
  TaskJob(Pipeline* pipeline, std::shared_ptr<const models::Task> task, std::shared_ptr<Handler> handler)
      : pipeline_(pipeline), task_(std::move(task)), handler_(std::move(handler)) {}
  Pipeline* pipeline_ = nullptr;
  std::shared_ptr<const models::Task> task_;
  std::shared_ptr<Handler> handler_;
};

class Pipeline {
 public:
  // start_dependent starts a dependent task's job; spawn runs a follow-up on a thread of its own.
  Pipeline(PipelineEnv env, size_t slots, std::function<void(models::Task)> start_dependent,
           std::function<void(std::function<void()>)> spawn);

  // The job of a task, holding its own copy of it; empty (after an error log) when the task's
  // protocol has no handler. Retry counts and intervals beyond what the console allows are
  // clamped in the copy, with a warning once per task.
  TaskJob createJob(models::Task task);

  // The run as its attempts see it: the id of the new running row, whose start time is the
  // clock's reading when it is written, and the time the run stands for (due, or for a run
  // outside the schedule that start time). The id is 0 when the run must not go on (a run of a
  // task that forbids parallel runs is still going: a skipped row is written; or the row could
  // not be written by deadline, retried every kStoreRetryPause: logged as a skipped firing). A
  // task that forbids parallel runs is registered as running in the same atomic step.
  RunInfo beforeExecJob(const models::Task& task, TimePoint due = {}, TimePoint deadline = {});
  // The handler with retries; an exception thrown by the handler is a failed attempt. A failure
  // of a permanent kind (utils::IsPermanent) is not retried. Every failed attempt that is
  // followed by a retry puts its line into the running row as it happens ("第1次执行失败：<reason>，
  // <time> 重试"); the result keeps those lines before the final output. control: how the run is
  // woken, cancelled or stopped from outside (none: a run nobody reaches).
  TaskResult execJob(Handler& handler, const models::Task& task, const RunInfo& run, RunControl* control = nullptr);
  // Records the outcome (retried until written, or until Stop), then starts the notification and
  // the dependent tasks on threads of their own.
  void afterExecJob(const models::Task& task, const TaskResult& result, int64_t task_log_id);

  // start: the row's start time (zero time: now); result: the skip reason of a skipped row.
  utils::Result<int64_t> createTaskLog(const models::Task& task, int status, TimePoint start = {},
                                       const std::string& result = "");
  utils::Status updateTaskLog(int64_t task_log_id, const TaskResult& result);
  // Starts every dependent task of a main task (unless a strong dependency's parent failed).
  void execDependencyTask(const models::Task& task, const TaskResult& result);

  const Instance& instance() const { return instance_; }
  // Shutdown: task-log writes that keep failing give up instead of retrying on.
  void Stop() { stopping_ = true; }

  // A run of the task pausing before a retry makes that retry at once; false when no run of
  // the task is pausing.
  bool WakeRetry(int64_t task_id);
  // Cancels every run of the task under way; how many there were.
  int Cancel(int64_t task_id);
  // The engine stops: pauses end, and no run makes a further attempt.
  void EndRetries();

  // What follows every successful run of a database-backup task (its restore test); set before
  // the first run.
  void AfterBackupSucceeded(std::function<void(const models::Task&)> fn) { after_backup_ = std::move(fn); }
  // Keeps the task's backups from starting (a firing meanwhile is skipped, saying why) while its
  // restore test runs; false, holding nothing, while a run of the task is under way.
  bool HoldForRestoreTest(int64_t task_id);
  void ReleaseRestoreTest(int64_t task_id);

 private:
  friend class TaskJob;
  bool RunJob(const models::Task& task, Handler& handler, TimePoint due, TimePoint next);
  void SkipJob(const models::Task& task, TimePoint due, const std::string& reason);
  // Warns once per task about stored retry values the console would not allow.
  void WarnClamped(const models::Task& stored, const models::Task& clamped);

  PipelineEnv env_;
  std::atomic<bool> stopping_{false};
  std::mutex warned_mu_;
  std::unordered_set<int64_t> warned_;  // tasks warned about clamped values; guarded by warned_mu_
  std::mutex runs_mu_;
  std::unordered_multimap<int64_t, std::shared_ptr<RunControl>> runs_;  // by task id; guarded by runs_mu_
  bool retries_ended_ = false;                                           // guarded by runs_mu_
  std::unordered_set<int64_t> testing_;  // tasks whose restore test runs; guarded by runs_mu_
  std::function<void(const models::Task&)> after_backup_;
  Instance instance_;
  ConcurrencyQueue slots_;
  std::function<void(models::Task)> start_dependent_;
  std::function<void(std::function<void()>)> spawn_;
};

// The message for the notification dispatcher that a finished run asks for: NotifyStatus 1 after
// a failure, 2 always, 3 when the output holds NotifyKeyword; never without receivers unless the
// channel is the webhook.
std::optional<notify::Message> NotificationFor(const models::Task& task, const TaskResult& result);

// A main task naming dependent tasks ("0" is the task editor's "none").
bool HasDependents(const models::Task& task);

// The task's command as it may be logged: the password of an HTTP address is masked.
std::string RedactedCommand(const models::Task& task);

}  // namespace service
