// The tasks in the store as both front ends list and change them, and the whole save of a task:
// its checks, the store, its own retention and restore test, then the engine told, in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/mcservice/engine.h"
#include "internal/operations/routers/task/task.h"
#include "internal/store/restore_tests.h"
#include "internal/store/retention.h"
#include "internal/store/task.h"

namespace mcservice {

using TaskForm = routers::task::Form;

// How the engine hears of a change the store already holds. The console hands the call to a
// worker thread, since the engine may be slow to answer or not answer at all and the window must
// not wait; kelvarctl calls inline and prints a warning on failure. Empty: nobody is told.
using EngineNotice = std::function<void(TaskChange change, int64_t task_id)>;

std::vector<models::Task> AllTasks();
// The store alone, with the store's own checks (unique name, ranges, the schedule); the engine is
// not told.
utils::Result<int64_t> StoreTask(const TaskForm& form);
utils::Status DeleteTask(int64_t id);
utils::Status EnableTask(int64_t id);
utils::Status DisableTask(int64_t id);

struct TaskSave {
  TaskForm form;
  // Whether the task's own retention changes with the save; false leaves it as stored.
  bool set_retention = false;
  std::optional<models::RetentionPolicy> retention;  // its own policy; none follows the global one
  // Whether the task's restore test changes with the save; false leaves it as stored.
  bool set_restore_test = false;
  models::RestoreTestPlan restore_test = {};
};

struct TaskSaveOutcome {
  // A check refused the task ("任务名称不能为空！", "请选择要备份的数据库！", ...): nothing was stored.
  std::optional<std::string> refused;
  // The instance is not stored (kind kNotFound), or the store refused the task: nothing was stored.
  utils::Status failed;
  int64_t id = 0;
  // The task is stored, its retention is not: the store's reason.
  utils::Status retention;
  // The task is stored, its restore test is not: the store's reason.
  utils::Status restore_test;
  // Stored as asked, but databases the instance does not list would fail the first backup.
  std::optional<std::string> unlisted_databases;

  bool stored() const { return !refused && failed.ok(); }
};
// Checks the task (essentials, databases, the restore test, that its instance is stored), stores
// it, then its retention and restore test when asked, then tells the engine through `tell`
// (TaskChange::kStored), which reads both with the task.
TaskSaveOutcome SaveTask(const TaskSave& save, const EngineNotice& tell);

}  // namespace mcservice
