// What the instance and task panels show and what their buttons and menu items do, decided
// without widgets: the rows of both lists, the questions asked, the store changes with the
// engine told, and the messages shown afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/mcservice/panelinfo.h"
#include "internal/operations/mcservice/said.h"
#include "internal/store/dhost.h"
#include "internal/store/task.h"

namespace mcservice {

// One instance panel.
struct HostRow {
  models::DHost host;
  std::string type_name;  // "sqlserver", "mysql"; empty for an unknown type
};
// Every instance in the order the service layer gives them.
std::vector<HostRow> HostRows();

// "确定删除实例<name>吗?".
std::string DeleteHostQuestion(const std::string& host_name);
// After the confirmation: "删除成功", or "删除失败：" and the service layer's message (an instance
// that tasks use is refused, naming them).
struct DeleteOutcome {
  bool deleted = false;
  std::string message;
};
DeleteOutcome DeleteHost(int64_t host_id);

// One task panel, every cell but the next run time (which the engine gives).
struct TaskRow {
  models::Task task;
  std::string instance;  // empty when the task's instance no longer exists
  std::string kind;      // 数据库备份(mysql), SQL脚本(sqlserver), ...
  std::string schedule;  // 每天 02:30, or the expression when no reading fits
  std::string last_time;  // start of the newest run; empty before the first run
  RunOutcome last_outcome;
  // The newest run still going with failed attempts: their lines ("第1次执行失败：...重试");
  // empty otherwise.
  std::string last_progress;
  bool enabled = false;
};
// Every task in the service layer's order. Instances and newest runs are read once for the
// whole list, so its cost does not grow with a query per task.
std::vector<TaskRow> TaskRows();

// "确定开启吗" or "确定停止吗".
std::string EnableQuestion(bool enable);
// After the confirmation: stores the new status and, once stored, tells the engine (whose
// failure is ignored: it reads the store again at its next start). The message to show,
// "开启成功！" or "停止成功！"; a store failure is the error and nothing is shown.
utils::Result<std::string> SwitchTask(const std::string& engine, int64_t task_id, bool enable);

// "确定删除任务<name>吗?".
std::string DeleteTaskQuestion(const std::string& task_name);
// After the confirmation: deletes the task, then DeleteTaskNotify. The store's failure is the
// error; the engine's is not.
utils::Status DeleteTaskAndTellEngine(const std::string& engine, int64_t task_id);
// Drops the task from the engine's schedule; a failure goes to the debug printer only.
void DeleteTaskNotify(const std::string& engine, int64_t task_id);

// "手动备份": asks the engine to run the task now. The message to show either way.
PageSaid RunNowMessage(const std::string& engine, const models::Task& task);
// "停止执行": asks the engine to cancel the task's run under way. The message to show either way.
PageSaid CancelRunMessage(const std::string& engine, const models::Task& task);

// "复制任务": the task as a new one for the editor: no id, no creation time, a name of its own.
models::Task CopyAsNewTask(const models::Task& task);

}  // namespace mcservice
