/*
 * Forwards the scheduler's free functions to one process-wide Registry. Whichever function is
 * called first builds it in Process(), with the system clock, the model store, notify::Push and
 * CreateHandler. Later calls reach the same object, so the tasks one function adds are the ones
 * another removes or runs.
 */
#include "internal/service/scheduler.h"

#include "internal/service/handler.h"
#include "internal/service/registry.h"
#include "internal/service/store.h"

namespace service {
namespace {

// Initialising a function-local static is thread-safe: racing first callers wait for one
// construction.
Registry& Process() {
  // Never destroyed: jobs may still run while the process ends (a service-manager stop).
  static Registry* registry =
      new Registry(PipelineEnv{SystemClock(), ModelsStore(), notify::Push, CreateHandler}, kConcurrencyLimit);
  return *registry;
}

}  // namespace

void Initialize() { Process().Initialize(); }
void Add(const models::Task& task) { Process().Add(task); }
void RemoveAndAdd(const models::Task& task) { Process().RemoveAndAdd(task); }
void Remove(int task_id) { Process().Remove(task_id); }
TimePoint NextRunTime(const models::Task& task) { return Process().NextRunTime(task); }
void WaitAndExit() { Process().WaitAndExit(); }
void Run(const models::Task& task) { Process().Run(task); }

void UITaskStore(int64_t task_id) { Process().TaskStore(task_id); }
void UITaskRemove(int64_t task_id) { Process().DeTask(task_id); }
utils::Result<TimePoint> UIGetDetailTime(int64_t task_id) { return Process().TaskTimeInfo(task_id); }

}  // namespace service
