/*
 * Runs a task save as a chain of checks followed by writes: each check runs only while the earlier
 * ones passed, and the first refusal or failure returns before the store is touched. Once the
 * store has given an id, errors from the retention and restore test are recorded in the outcome
 * without undoing the task.
 */
#include "internal/operations/mcservice/tasks.h"

#include "internal/operations/mcservice/restoretests.h"
#include "internal/operations/mcservice/retention.h"
#include "internal/operations/mcservice/taskchecks.h"

namespace mcservice {

std::vector<models::Task> AllTasks() { return routers::task::UIAll(); }
utils::Result<int64_t> StoreTask(const TaskForm& form) { return routers::task::UIStore(form); }
utils::Status DeleteTask(int64_t id) { return routers::task::UIRemove(id); }
utils::Status EnableTask(int64_t id) { return routers::task::UIEnable(id); }
utils::Status DisableTask(int64_t id) { return routers::task::UIDisable(id); }

TaskSaveOutcome SaveTask(const TaskSave& save, const EngineNotice& tell) {
  TaskSaveOutcome out;
  const TaskForm& f = save.form;
  const bool on_instance = f.Protocol == models::TaskDataBase || f.Protocol == models::TaskDoSql;
  out.refused = CheckTaskEssentials(f.Name, f.Protocol > 0, on_instance && f.DhostId <= 0);
  if (!out.refused) out.refused = CheckTaskDatabases(f);
  if (!out.refused && save.set_restore_test) out.refused = CheckRestoreTest(save.restore_test, f.Protocol, f.DhostId);
  if (out.refused) return out;
  if (out.failed = CheckTaskInstance(f); !out.failed.ok()) return out;
  auto id = StoreTask(f);
  if (!id.ok()) {
    out.failed = id.status();
    return out;
  }
  out.id = *id;
  // Retention is a setting of the stored task, so it follows the task's save.
  if (save.set_retention) out.retention = SaveTaskRetention(out.id, save.retention);
  if (save.set_restore_test) {
    // Copied because save is const and a new task has no id until it is stored; whatever TaskId
    // the caller set is overwritten.
    models::RestoreTestPlan plan = save.restore_test;
    plan.TaskId = out.id;
    out.restore_test = SaveTaskRestoreTest(plan);
  }
  out.unlisted_databases = UnlistedDatabasesWarning(f);
  // Reached even when the retention or restore test failed, since the task itself is stored.
  if (tell) tell(TaskChange::kStored, out.id);
  return out;
}

}  // namespace mcservice
