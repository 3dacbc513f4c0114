/*
 * Reads one page of task logs for display and deletes old ones by month. Show stores the
 * normalised page and size in the pager before it asks the client, and the total only after a good
 * answer, so a failed read keeps the previous total. PurgeTaskLogs works without any pager state.
 */
#include "kelvarconsole/mcservice/tasklogs.h"

#include "internal/models/task.h"
#include "internal/modules/logger/logger.h"
#include "internal/modules/utils/format.h"

namespace mcservice {

LogPageView TaskLogPager::Show(int64_t page, int64_t size) {
  const LogPaging paging = NormalisePaging(page, size);
  TaskLogPage = paging.page;
  TaskLogPageSize = paging.size;
  LogPageView view;
  view.page = paging.page;
  view.size = paging.size;
  view.page_text = "第" + std::to_string(paging.page) + "页";
  auto logs = client_.GetTaskLogIndex(paging.page, paging.size);
  if (!logs.ok()) return view;
  view.listed = true;
  TaskLogPageTotal = logs->Total;
  view.total_text = TotalText(logs->Total);
  for (auto& log : logs->Logs) {
    LogRow row;
    row.id = log.Id;
    row.name = log.Name;
    row.start = log.StartTime;
    // EndTime is left out while the task runs, so row.end stays empty.
    if (log.Status != models::TaskLogRunning) row.end = log.EndTime;
    row.outcome = OutcomeOf(log.Status);
    row.output = std::move(log.Result);
    view.rows.push_back(std::move(row));
  }
  return view;
}

std::string PurgeQuestion(int months) { return utils::Sprintf("确定删除%d个月前的日志吗？", months); }

PurgeOutcome PurgeTaskLogs(HelloServiceClient& client, int months) {
  auto done = client.DelTaskLogMonth(months);
  // An ok reply still counts as failed unless its value is 1.
  if (done.ok() && *done == 1) return {true, "删除成功"};
  logger::Errorf("任务日志#删除%d个月前的日志失败#%s", months, done.ok() ? "未完成" : done.message());
  return {false, "删除失败"};
}

}  // namespace mcservice
