// The engine's process-wide scheduler: what start-up, shutdown and the control channel call.
// It works on the store of models, the machine's clock and the notification queue.
#pragma once

#include <cstdint>
#include <functional>

#include "internal/base/utils/status.h"
#include "internal/engine/service/clock.h"
#include "internal/store/task.h"

namespace service {

// Start-up: starts the scheduler and loads every enabled task (the store must be open).
void Initialize();
void Add(const models::Task& task);
void RemoveAndAdd(const models::Task& task);
void Remove(int64_t task_id);
// Zero time (TimePoint{}) when the task has no next run.
TimePoint NextRunTime(const models::Task& task);
// Shutdown: no more firings, then waits without a limit for every running job.
void WaitAndExit();
// Starts the task's job at once, outside the scheduler.
void Run(const models::Task& task);
// Restore tests and the process's backups (see Pipeline): what follows a successful backup run
// (set before Initialize), and the hold that keeps a task's backups from starting during its test.
void AfterBackupSucceeded(std::function<void(const models::Task&)> fn);
bool HoldForRestoreTest(int64_t task_id);
void ReleaseRestoreTest(int64_t task_id);

// The control channel's engine-side effects. TaskStore: when the stored task is enabled, reload
// it and replace its entry. DeTask: drop the entry, the store is not touched. GetTaskTimeInfo:
// the stored task's next run time, zero time for a missing one; a store failure is the error.
void UITaskStore(int64_t task_id);
void UITaskRemove(int64_t task_id);
utils::Result<TimePoint> UIGetDetailTime(int64_t task_id);
// Runs the stored task now, as a firing would: a log row like any run's, the rule against
// parallel runs and the running-jobs limit apply. Returns at once; the error is "no such task"
// for an unknown id, says so for a disabled task or a protocol without handler, or is the
// store's. The run's own outcome goes to its log row, not here.
utils::Status RunNow(int64_t task_id);

// The control channel's RunNow and CancelTask (see Registry::RunOnRequest and CancelRuns): the
// answer of RunTask is a RunStart as an integer, that of CancelTask the runs cancelled.
utils::Result<int64_t> RunTask(const models::Task& task);
utils::Result<int64_t> CancelTask(int64_t task_id);

}  // namespace service
