// The console's routes for task logs: one page of runs with the total count, and pruning of old
// runs by months.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/store/task_log.h"

namespace routers::tasklog {

struct LogPage {
  std::vector<models::TaskLog> Logs;  // newest first
  int64_t Total = 0;                  // every log, not only this page
};

// Which runs a page lists: one task's (0: every task's) with one status (-1: any).
struct LogFilter {
  int64_t task_id = 0;
  int status = -1;
};

// A page of 0 or less is page 1, a size of 0 or less is 20. Counts first, then reads the page;
// a failure of either is logged and returned (no logs, count 0). The total counts the filtered runs.
utils::Result<LogPage> UIIndex(int64_t page, int64_t page_size, const LogFilter& filter = {});
// One run with its whole output; a run that does not exist is a not-found error naming it.
utils::Result<models::TaskLog> UIRun(int64_t id);
// Deletes every log that started at or before now minus `months` (1 to 12, else
// "参数取值范围1-12"; a failing delete "删除失败"). Returns the done flag, 1.
utils::Result<int> UIRemove(int months);
// The newest run of every task that has one; a store failure is logged and gives none.
std::vector<models::TaskLog::LastRun> UILastRuns();

}  // namespace routers::tasklog
