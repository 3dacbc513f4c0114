/*
 * Joins the service layer's records into list rows and turns button actions into messages. Task
 * rows come from three lists read up front, with instances and newest runs held in maps by id and
 * looked up for each task. Switching and deleting change the store first and tell the engine only
 * once that has succeeded. Running now and cancelling go straight to the engine, so there its
 * failure becomes the message.
 */
#include "internal/operations/mcservice/panels.h"

#include <unordered_map>

#include "internal/base/logger/logger.h"
#include "internal/clients/ctlchan/client.h"
#include "internal/connections/database/database.h"
#include "internal/operations/mcservice/engine.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/operations/routers/tasklog/tasklog.h"

namespace mcservice {

std::vector<HostRow> HostRows() {
  std::vector<HostRow> rows;
  for (auto& h : AllInstances()) {
    // Worked out first, while h is still whole: the next line moves it into the row.
    std::string type = routers::database::DatabaseKindName(h.Databasetype);
    rows.push_back({std::move(h), std::move(type)});
  }
  return rows;
}

std::string DeleteHostQuestion(const std::string& host_name) { return "确定删除实例" + host_name + "吗?"; }

DeleteOutcome DeleteHost(int64_t host_id) {
  if (auto st = DeleteInstance(host_id); !st.ok()) return {false, "删除失败：" + st.message()};
  return {true, "删除成功"};
}

std::vector<TaskRow> TaskRows() {
  std::unordered_map<int64_t, models::DHost> hosts;
  for (auto& h : AllInstances()) hosts.emplace(h.Id, std::move(h));
  std::unordered_map<int64_t, models::TaskLog::LastRun> runs;
  // A task that has never run has no entry here, which leaves its last-run cells at their
  // defaults.
  for (auto& r : routers::tasklog::UILastRuns()) runs.emplace(r.TaskId, std::move(r));

  std::vector<TaskRow> rows;
  for (auto& t : AllTasks()) {
    TaskRow row;
    const auto host = hosts.find(t.DhostId);
    if (host != hosts.end()) row.instance = host->second.Name;
    // A vanished instance is passed as type 0, so the kind is shown without a database type in
    // brackets.
    row.kind = TaskKindText(t.TaskType, t.Protocol, host != hosts.end() ? host->second.Databasetype : 0);
    row.schedule = ScheduleText(t.Spec);
    if (const auto run = runs.find(t.Id); run != runs.end()) {
      row.last_time = run->second.StartTime;
      row.last_outcome = OutcomeOf(run->second.Status);
      // Moved out of the map, so the entry's text must not be read again after this.
      row.last_progress = std::move(run->second.RunningResult);
    }
    row.enabled = t.Status == models::Enabled;
    // The task is moved last because the lines above still read its fields.
    row.task = std::move(t);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string EnableQuestion(bool enable) { return enable ? "确定开启吗" : "确定停止吗"; }

utils::Result<std::string> SwitchTask(const std::string& engine, int64_t task_id, bool enable) {
  // A store failure returns here, so the engine never hears of a change that was not stored.
  MORVIK_RETURN_IF_ERROR(enable ? EnableTask(task_id) : DisableTask(task_id));
  (void)TellEngine(engine, enable ? TaskChange::kEnabled : TaskChange::kDisabled, task_id);
  return std::string(enable ? "开启成功！" : "停止成功！");
}

std::string DeleteTaskQuestion(const std::string& task_name) { return "确定删除任务" + task_name + "吗?"; }

utils::Status DeleteTaskAndTellEngine(const std::string& engine, int64_t task_id) {
  MORVIK_RETURN_IF_ERROR(DeleteTask(task_id));
  DeleteTaskNotify(engine, task_id);
  return utils::Status::Ok();
}

void DeleteTaskNotify(const std::string& engine, int64_t task_id) {
  // The failure is only logged because the task has already left the store; the caller still
  // reports success.
  if (auto st = TellEngine(engine, TaskChange::kDeleted, task_id); !st.ok())
    logger::Warnf("DeleteTaskNotify返回失败: %s", st.message());
}

PageSaid RunNowMessage(const std::string& engine, const models::Task& task) {
  auto started = RunTaskNow(engine, task.Id);
  if (!started.ok()) return {false, "手动备份失败：" + started.message()};
  // The engine can answer by waking a run that was waiting for its retry, and the user is told so
  // instead of being told that a run has started.
  if (*started == ctlchan::kRetryWoken) return {true, "任务" + task.Name + "正在等待重试，已立即重试，结果见任务日志"};
  return {true, "任务" + task.Name + "已开始执行，结果见任务日志"};
}

PageSaid CancelRunMessage(const std::string& engine, const models::Task& task) {
  if (auto cancelled = CancelTaskRuns(engine, task.Id); !cancelled.ok())
    return {false, "停止执行失败：" + cancelled.message()};
  return {true, "任务" + task.Name + "已停止执行，任务日志记为“已取消”"};
}

models::Task CopyAsNewTask(const models::Task& task) {
  // Whatever is not reset below, such as the schedule and the backup settings, carries over. Id,
  // creation time and next run time belong to the original and are cleared; "nightly" becomes
  // "nightly-副本".
  models::Task copy = task;
  copy.Id = 0;
  copy.Created.clear();
  copy.NextRunTime = {};
  copy.Name = task.Name + "-副本";
  return copy;
}

}  // namespace mcservice
