/*
 * Puts one process-wide Registry behind free functions, so that start-up, shutdown and the control
 * channel act on the same tasks, pipeline and limits. The functions pass their arguments on to the
 * registry or its pipeline, and the first call to any of them builds it. The setting for running
 * jobs is read at that moment only.
 */
#include "internal/engine/service/scheduler.h"

#include <thread>

#include "internal/base/app/app.h"
#include "internal/base/logger/logger.h"
#include "internal/engine/service/handler.h"
#include "internal/engine/service/registry.h"
#include "internal/engine/service/store.h"

namespace service {
namespace {

// Callers that arrive while the registry is being built wait for it, because a function's static
// is initialised once even under concurrent calls.
Registry& Process() {
  // Never destroyed: jobs may still run while the process ends (a service-manager stop).
  static Registry* registry = [] {
    const int64_t configured = app::GetSetting().MaxRunningJobs;
    const size_t max_running = BoundMaxRunningJobs(configured, std::thread::hardware_concurrency());
    // The sign is tested before the cast, which would turn a negative setting into a huge number.
    // Zero and below give no warning.
    if (configured > 0 && static_cast<size_t>(configured) != max_running)
      logger::Warnf("max_running_jobs=%d超出上限, 按%d执行", configured, max_running);
    logger::Infof("同时运行任务上限%d个, 等待中的执行上限%d个", max_running, kMaxWaitingJobs);
    return new Registry(PipelineEnv{SystemClock(), ModelsStore(), notify::Push, CreateHandler}, kConcurrencyLimit,
                        max_running);
  }();
  return *registry;
}

}  // namespace

void Initialize() { Process().Initialize(); }
void Add(const models::Task& task) { Process().Add(task); }
void RemoveAndAdd(const models::Task& task) { Process().RemoveAndAdd(task); }
void Remove(int64_t task_id) { Process().Remove(task_id); }
TimePoint NextRunTime(const models::Task& task) { return Process().NextRunTime(task); }
void WaitAndExit() { Process().WaitAndExit(); }
void Run(const models::Task& task) { Process().Run(task); }
// Meant to run before Initialize, so this may be the call that builds the registry.
void AfterBackupSucceeded(std::function<void(const models::Task&)> fn) {
  Process().pipeline().AfterBackupSucceeded(std::move(fn));
}
bool HoldForRestoreTest(int64_t task_id) { return Process().pipeline().HoldForRestoreTest(task_id); }
void ReleaseRestoreTest(int64_t task_id) { Process().pipeline().ReleaseRestoreTest(task_id); }

void UITaskStore(int64_t task_id) { Process().TaskStore(task_id); }
void UITaskRemove(int64_t task_id) { Process().DeTask(task_id); }
utils::Result<TimePoint> UIGetDetailTime(int64_t task_id) { return Process().TaskTimeInfo(task_id); }
utils::Status RunNow(int64_t task_id) {
  // Only the status is passed on; RunTask below also returns how the run started, as a plain
  // integer.
  auto started = Process().RunNow(task_id);
  return started.status();
}

utils::Result<int64_t> RunTask(const models::Task& task) {
  auto started = Process().RunOnRequest(task);
  if (!started.ok()) return started.status();
  return static_cast<int64_t>(*started);
}

utils::Result<int64_t> CancelTask(int64_t task_id) { return Process().CancelRuns(task_id); }

}  // namespace service
