// The task-log page without widgets: which page is shown with which size and filter, what each
// run's row says, whether the pages that show runs are out of date, and what a purge asks, does
// and answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/operations/mcservice/panelinfo.h"
#include "internal/operations/routers/tasklog/tasklog.h"

namespace mcservice {

using LogPage = routers::tasklog::LogPage;
using LogFilter = routers::tasklog::LogFilter;

// A page of runs, newest first, with the total the filter finds.
utils::Result<LogPage> ListTaskLogs(int64_t page, int64_t page_size, const LogFilter& filter = {});
utils::Result<models::TaskLog> LoadTaskLog(int64_t id);
// Deletes the runs that started that many months ago or earlier (1 to 12); the done flag, 1 on
// success.
utils::Result<int> DeleteTaskLogsOlderThan(int months);

struct LogRow {
  int64_t id = 0;
  std::string name;
  std::string start;  // "2024-03-01 08:05:09"
  std::string end;    // empty while the run is still going: the stored end is only its last update
  RunOutcome outcome;
  std::string duration;  // DurationText of the run, up to now while it is going
  std::string output;  // the run's whole output, as the engine stored it
};

struct LogPageView {
  int64_t page = 1;
  int64_t size = 20;
  std::string page_text;   // "第N页"
  bool listed = false;     // false: the store could not be read; no rows, the total text stays as it was
  std::string total_text;  // "共N行" when listed
  std::vector<LogRow> rows;
};

// How long a run took: "45秒", "3分05秒", "2小时00分09秒"; a negative time is "0秒".
std::string DurationText(int64_t seconds);

// The log page's filter lists: "全部任务" then every task by name; "全部状态" then each outcome.
struct LogChoice {
  std::string text;
  int64_t value = 0;  // task id (0: all), or status (-1: any)
};
std::vector<LogChoice> LogTaskChoices();
std::vector<LogChoice> LogStatusChoices();

// The page's paging state (TaskLogPage, TaskLogPageSize, TaskLogPageTotal), its filter and its
// moves.
class TaskLogPager {
 public:
  // A page below 1 is 1 and a size below 1 is 20; both become the state even when the store
  // fails. There is no last page: past the end the page is empty and keeps its number.
  LogPageView Show(int64_t page, int64_t size);
  // "首页/刷新" takes the size in the spin box; "上一页"/"下一页" keep the size in use.
  LogPageView First(int64_t size) { return Show(1, size); }
  LogPageView Prev() { return Show(TaskLogPage - 1, TaskLogPageSize); }
  LogPageView Next() { return Show(TaskLogPage + 1, TaskLogPageSize); }

  int64_t TaskLogPage = 1;
  int64_t TaskLogPageSize = 20;
  int64_t TaskLogPageTotal = 0;  // as last reported by the store
  LogFilter filter;              // the runs listed; a change shows from the next move on
};

// A cheap look at the runs (two counts), to tell whether a page that shows runs is out of date.
struct RunsSnapshot {
  bool read = false;
  int64_t total = 0, newest_id = 0;    // every run
  int64_t running = 0, running_id = 0;  // the runs still going
};
RunsSnapshot SnapshotRuns();
// A page reloads when a run began or ended since it last looked, and on every look while a run
// is going (its duration and output grow); never when the store could not be read.
bool ReloadDue(const RunsSnapshot& before, const RunsSnapshot& now);

// The confirmation before a purge: "确定删除5个月前的日志吗？".
std::string PurgeQuestion(int months);

// Deletes the runs that started that many months ago or earlier (1 to 12; any other value
// deletes nothing). The message is "删除成功" or "删除失败"; the store's own reason goes to the log.
struct PurgeOutcome {
  bool done = false;
  std::string message;
};
PurgeOutcome PurgeTaskLogs(int months);

}  // namespace mcservice
