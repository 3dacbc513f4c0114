/*
 * Reads and prunes the log of task runs for the console. Listing counts the matching runs and then
 * reads one page of them, a single run is fetched through the same list query, and store failures
 * are logged before the caller hears of them.
 */
#include "internal/operations/routers/tasklog/tasklog.h"

#include "internal/operations/routers/routes/routes.h"

namespace routers::tasklog {
namespace {

constexpr const char* kSubject = "任务日志";
constexpr int64_t kDefaultPageSize = 20;
constexpr int kMinMonths = 1;
constexpr int kMaxMonths = 12;

}  // namespace

utils::Result<LogPage> UIIndex(int64_t page, int64_t page_size, const LogFilter& filter) {
  if (page <= 0) page = 1;
  if (page_size <= 0) page_size = kDefaultPageSize;
  models::CommonMap params = {{"Page", page}, {"PageSize", page_size}};
  // Task id 0 means no filter, but status 0 is a real value, so only a negative status leaves the
  // filter out.
  if (filter.task_id > 0) params["TaskId"] = filter.task_id;
  if (filter.status >= 0) params["Status"] = static_cast<int64_t>(filter.status);
  models::TaskLog query;
  auto total = query.Total(params);
  if (!total.ok()) {
    logger::Errorf("%s#计数失败#%s", kSubject, total.message());
    return total.status();
  }
  auto logs = query.List(params);
  if (!logs.ok()) {
    logger::Errorf("%s#列表读取失败#%s", kSubject, logs.message());
    return logs.status();
  }
  return LogPage{std::move(logs).value(), *total};
}

utils::Result<models::TaskLog> UIRun(int64_t id) {
  models::TaskLog query;
  // The id filter matches at most one run, so a page of one is enough.
  auto logs = query.List({{"Id", id}, {"Page", int64_t{1}}, {"PageSize", int64_t{1}}});
  if (!logs.ok()) {
    logger::Errorf("%s#读取失败#%s", kSubject, logs.message());
    return logs.status();
  }
  if (logs->empty()) return utils::Status::NotFound(utils::Sprintf("run %d does not exist", id));
  return std::move(logs->front());
}

utils::Result<int> UIRemove(int months) {
  // Checked before the delete: with 0 months the cutoff would be the present moment, and the whole
  // history would match.
  if (months < kMinMonths || months > kMaxMonths) return utils::Status::Error(routes::kMonthsRange);
  models::TaskLog query;
  if (auto rows = query.Remove(months); !rows.ok())
    return routes::Fail(routes::kDeleteFailed, kSubject, "清理", rows.message());
  return 1;
}

std::vector<models::TaskLog::LastRun> UILastRuns() {
  auto runs = models::TaskLog::LastRuns();
  if (!runs.ok()) {
    logger::Errorf("%s#最近运行读取失败#%s", kSubject, runs.message());
    return {};
  }
  return std::move(runs).value();
}

}  // namespace routers::tasklog
