/*
 * Keeps the run history of tasks: inserts and updates a row per run, lists and counts rows, and
 * purges old ones. List and Total build their conditions with the same function, so a total fits
 * its list. Status decides much of the behaviour: a running row is timed against the clock,
 * skipped by Remove and turned into a failure by FailInterrupted.
 */
#include "internal/store/task_log.h"

#include <ctime>

#include "internal/store/schema.h"
#include "internal/store/task.h"

namespace models {
namespace {

// The last argument is the lowest value that counts as a filter. Status starts at 0 because 0
// means failed; the others start at 1, so 0 there selects everything.
Where LogFilters(const CommonMap& params) {
  Where w;
  w.IntParam(params, "Id", "id = ?", 1)
      .IntParam(params, "TaskId", "task_id = ?", 1)
      .IntParam(params, "Protocol", "protocol = ?", 1)
      .IntParam(params, "Status", "status = ?", 0);
  return w;
}

// Whole seconds from start to end, or to now while the run is still going.
int64_t TotalSeconds(const TaskLog& log) {
  long long start = 0, end = 0;
  if (!utils::ParseTimeText(log.StartTime, &start)) return 0;
  // The end time stored at insert equals the start, so a running row would otherwise show 0
  // seconds.
  if (log.Status == TaskLogRunning) end = static_cast<long long>(std::time(nullptr));
  else if (!utils::ParseTimeText(log.EndTime, &end)) return 0;
  return end - start;
}

}  // namespace

utils::Result<int64_t> TaskLog::Create() { return Insert(TaskLogTable(), this); }

utils::Result<int64_t> TaskLog::Update(int64_t id, const CommonMap& data) {
  return UpdateMap(TaskLogTable().def(), id, data);
}

utils::Result<std::vector<TaskLog>> TaskLog::List(const CommonMap& params) {
  auto logs = ListPage(TaskLogTable(), &Base, params, LogFilters(params));
  if (!logs.ok()) return logs;
  for (auto& log : *logs) log.TotalTime = TotalSeconds(log);
  return logs;
}

utils::Result<int64_t> TaskLog::Total(const CommonMap& params) { return Count(TaskLogTable().def(), LogFilters(params)); }

std::time_t MonthsBefore(std::time_t when, int months) {
  std::tm tm{};
  localtime_r(&when, &tm);
  const int day = tm.tm_mday;
  // Day 1 cannot overflow, so mktime normalises only the month and year; then clamp the day.
  tm.tm_mday = 1;
  // May go below zero: January minus 1 gives -1, which mktime turns into December of the year
  // before.
  tm.tm_mon -= months;
  // -1 makes mktime work out daylight saving for the new date; the flag of the original date could
  // shift the time by an hour.
  tm.tm_isdst = -1;
  std::mktime(&tm);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = tm.tm_year + 1900;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // From 31 March 2024 less one month, tm is now 1 February, so last is 28 + 1 = 29 and the day
  // becomes 29.
  const int last = kDays[tm.tm_mon] + (tm.tm_mon == 1 && leap ? 1 : 0);
  tm.tm_mday = day < last ? day : last;
  // Reset because the first mktime set the flag for day 1, and the clocks may change between then
  // and the final day.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

utils::Result<int64_t> TaskLog::Remove(int months) {
  // Times are stored as fixed-width text, largest unit first, so comparing the strings in SQL
  // compares the times.
  const std::string limit = utils::TimeText(static_cast<long long>(MonthsBefore(std::time(nullptr), months)));
  auto removed = ExecWrite("DELETE FROM task_log WHERE start_time <= ? AND status <> ?",
                           {{limit}, {int64_t{TaskLogRunning}}});
  if (!removed.ok()) return utils::Status::Error("delete from task_log: " + removed.message());
  return removed;
}

utils::Result<int64_t> TaskLog::FailInterrupted() {
  // The interrupted text is bound twice, once for each CASE branch: alone when there is no output,
  // else followed by a newline and the output.
  auto changed = ExecWrite(
      "UPDATE task_log SET status = ?, result = CASE WHEN result = '' THEN ? ELSE ? || char(10) || result END "
      "WHERE status = ?",
      {{int64_t{TaskLogFailure}}, {std::string(kInterruptedResult)}, {std::string(kInterruptedResult)},
       {int64_t{TaskLogRunning}}});
  if (!changed.ok()) return utils::Status::Error("update task_log: " + changed.message());
  return changed;
}

utils::Result<std::vector<TaskLog::LastRun>> TaskLog::LastRuns() {
  auto lease = ReadLease();
  if (!lease.ok()) return lease.status();
  // One read for the whole list; the output column can be large and is read only for runs still
  // going, where it holds no more than the lines of their failed attempts.
  auto rows = (*lease)->Query(
      "SELECT task_id, start_time, status, CASE WHEN status = 1 THEN result ELSE '' END FROM task_log "
      "WHERE id IN (SELECT MAX(id) FROM task_log GROUP BY task_id)");
  if (!rows.ok()) return utils::Status::Error("select from task_log: " + rows.message());
  std::vector<LastRun> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    // A column that does not hold text gives a null pointer here and becomes an empty string.
    const auto* start = std::get_if<std::string>(&row[1]);
    const auto* running = std::get_if<std::string>(&row[3]);
    out.push_back({SaturatedInt(row[0]), start ? *start : std::string(), ClampedInt<int>(row[2]),
                   running ? *running : std::string()});
  }
  return out;
}

}  // namespace models
