// The job pipeline: what one firing of a task does. It writes a running (or skipped) task-log
// row, runs the task's handler with retries under the concurrency limit, records the outcome
// and hands off the notification and the dependent tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/models/task.h"
#include "internal/modules/notify/queue.h"
#include "internal/modules/utils/status.h"
#include "internal/service/clock.h"
#include "internal/service/handler.h"
#include "internal/service/runtime.h"
#include "internal/service/store.h"

namespace service {

// The outcome of one job.
struct TaskResult {
  std::string Result;  // the output (the error text when a failed run had no output)
  utils::Status Err;   // the last attempt's error
  int RetryTimes = 0;  // failed attempts before the success, or the task's RetryTimes
};

using NotifyFn = std::function<void(notify::Message)>;
using HandlerFactory = std::function<std::shared_ptr<Handler>(int protocol)>;

// What the pipeline reaches outside itself; each must outlive it.
struct PipelineEnv {
  Clock& clock;
  Store& store;
  NotifyFn notify;
  HandlerFactory handlers;
};

class Pipeline {
 public:
  using Job = std::function<void()>;
  // start_dependent starts a dependent task's job; spawn runs a follow-up on a thread of its own.
  Pipeline(PipelineEnv env, size_t slots, std::function<void(models::Task)> start_dependent,
           std::function<void(std::function<void()>)> spawn);

  // The job of a task, holding its own copy of it; empty (after an error log) when the task's
  // protocol has no handler.
  Job createJob(models::Task task);

  // The id of the new running row, or 0 when the run must not go on (a run of a task that
  // forbids parallel runs is still going: a skipped row is written; or the row failed). A task
  // that forbids parallel runs is registered as running in the same atomic step.
  int64_t beforeExecJob(const models::Task& task);
  // The handler with retries; an exception thrown by the handler is a failed attempt.
  TaskResult execJob(Handler& handler, const models::Task& task, int64_t task_log_id);
  // Records the outcome, then starts the notification and the dependent tasks on threads of their own.
  void afterExecJob(const models::Task& task, const TaskResult& result, int64_t task_log_id);

  utils::Result<int64_t> createTaskLog(const models::Task& task, int status);
  utils::Status updateTaskLog(int64_t task_log_id, const TaskResult& result);
  // Starts every dependent task of a main task (unless a strong dependency's parent failed).
  void execDependencyTask(const models::Task& task, const TaskResult& result);

  const Instance& instance() const { return instance_; }

 private:
  void RunJob(const models::Task& task, Handler& handler);

  PipelineEnv env_;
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
