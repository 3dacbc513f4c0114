/*
 * Turns stored task runs into what the log page shows, and tells whether such a page is out of
 * date. Reads and deletes go through three thin wrappers over routers::tasklog. The pager
 * remembers page, size and total between moves, and its filter applies to every read it makes.
 * Snapshots are taken separately, and a caller compares an earlier one with a later one to decide
 * on a reload.
 */
#include "internal/operations/mcservice/tasklogs.h"

#include "internal/base/logger/logger.h"
#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/task.h"

namespace mcservice {

utils::Result<LogPage> ListTaskLogs(int64_t page, int64_t page_size, const LogFilter& filter) {
  return routers::tasklog::UIIndex(page, page_size, filter);
}
utils::Result<models::TaskLog> LoadTaskLog(int64_t id) { return routers::tasklog::UIRun(id); }
utils::Result<int> DeleteTaskLogsOlderThan(int months) { return routers::tasklog::UIRemove(months); }


LogPageView TaskLogPager::Show(int64_t page, int64_t size) {
  const LogPaging paging = NormalisePaging(page, size);
  // Stored before the read, so that Prev and Next count from the requested page even when the
  // store fails.
  TaskLogPage = paging.page;
  TaskLogPageSize = paging.size;
  LogPageView view;
  view.page = paging.page;
  view.size = paging.size;
  view.page_text = "第" + std::to_string(paging.page) + "页";
  auto logs = ListTaskLogs(paging.page, paging.size, filter);
  // Leaving here keeps TaskLogPageTotal at its last known value, and listed stays false.
  if (!logs.ok()) return view;
  view.listed = true;
  TaskLogPageTotal = logs->Total;
  view.total_text = TotalText(logs->Total);
  for (auto& log : logs->Logs) {
    LogRow row;
    row.id = log.Id;
    row.name = log.Name;
    row.start = log.StartTime;
    if (log.Status != models::TaskLogRunning) row.end = log.EndTime;
    row.outcome = OutcomeOf(log.Status);
    row.duration = DurationText(log.TotalTime);
    // The output can be large, so it is moved; nothing reads log.Result afterwards.
    row.output = std::move(log.Result);
    view.rows.push_back(std::move(row));
  }
  return view;
}

std::string DurationText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // 7209 seconds give h = 2, m = 120 % 60 = 0 and s = 9. Hours are not wrapped into days.
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return utils::Sprintf("%d小时%02d分%02d秒", h, m, s);
  if (m > 0) return utils::Sprintf("%d分%02d秒", m, s);
  return utils::Sprintf("%d秒", s);
}

std::vector<LogChoice> LogTaskChoices() {
  std::vector<LogChoice> out = {{"全部任务", 0}};
  for (const auto& t : AllTasks()) out.push_back({t.Name, t.Id});
  return out;
}

std::vector<LogChoice> LogStatusChoices() {
  // "Any" is -1 because 0 is a real status, the failed one.
  std::vector<LogChoice> out = {{"全部状态", -1}};
  for (int status : {models::TaskLogFinish, models::TaskLogFailure, models::TaskLogRunning, models::TaskLogCancel})
    out.push_back({OutcomeOf(status).text, status});
  return out;
}

RunsSnapshot SnapshotRuns() {
  RunsSnapshot s;
  // One row per read is enough: Total counts all matches, and the list is newest first, so the
  // front row holds the highest-placed run.
  auto all = ListTaskLogs(1, 1);
  auto going = ListTaskLogs(1, 1, {0, models::TaskLogRunning});
  if (!all.ok() || !going.ok()) return s;
  s.read = true;
  s.total = all->Total;
  s.newest_id = all->Logs.empty() ? 0 : all->Logs.front().Id;
  s.running = going->Total;
  s.running_id = going->Logs.empty() ? 0 : going->Logs.front().Id;
  return s;
}

bool ReloadDue(const RunsSnapshot& before, const RunsSnapshot& now) {
  if (!now.read) return false;
  if (now.running > 0) return true;
  // No run is going at this point. A purge and a new run may leave the total equal, but then
  // newest_id differs; a run that just ended shows in the running fields.
  return !before.read || before.total != now.total || before.newest_id != now.newest_id ||
         before.running != now.running || before.running_id != now.running_id;
}

std::string PurgeQuestion(int months) { return utils::Sprintf("确定删除%d个月前的日志吗？", months); }

PurgeOutcome PurgeTaskLogs(int months) {
  auto done = DeleteTaskLogsOlderThan(months);
  // A call that succeeds with a flag other than 1 also counts as a failure.
  if (done.ok() && *done == 1) return {true, "删除成功"};
  logger::Errorf("任务日志#删除%d个月前的日志失败#%s", months, done.ok() ? "未完成" : done.message());
  return {false, "删除失败"};
}

}  // namespace mcservice
