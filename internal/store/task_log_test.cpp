/*
 * Tests the run log against a real store, plus the calendar arithmetic that its purge depends on.
 * Rows are inserted through TaskLog::Create, which stamps the current time, and then backdated
 * with raw SQL where a test needs a known age or duration. Results are read back through the class
 * or by raw queries, the latter where stored columns must be checked without the class's own
 * reading code. Several tests are tables of cases, each failure naming its case.
 */
#include "internal/store/task_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "internal/base/utils/utils.h"
#include "internal/store/task.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

// Local time now moved back by whole calendar months, then by seconds, as the store writes it.
std::string TimeFromNow(long long seconds, int months_back = 0) {
  // The months go first, on the calendar, and the seconds are added to that result. This lets a
  // test land just before or just after a month limit.
  return utils::TimeText(static_cast<long long>(MonthsBefore(std::time(nullptr), months_back)) + seconds);
}

// Takes the year and month as people write them and converts to tm's base: 2026 and 3 become 126
// and 2.
std::time_t Local(int year, int month, int day, int hour = 2, int minute = 30) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Covers clamping to 28, 29 and 30 days, crossing a year boundary, a whole year, and zero months,
// which must change nothing.
TEST(MonthsBeforeTest, KeepsTheDayOrTakesTheLastDayOfTheEarlierMonth) {
  struct Case {
    std::time_t from;
    int months;
    std::time_t want;
  } cases[] = {
      {Local(2026, 3, 31), 1, Local(2026, 2, 28)},  // not 3 March
      {Local(2024, 3, 31), 1, Local(2024, 2, 29)},  // leap year
      {Local(2026, 5, 31), 3, Local(2026, 2, 28)},
      {Local(2026, 12, 31), 1, Local(2026, 11, 30)},
      {Local(2026, 1, 15, 23, 59), 1, Local(2025, 12, 15, 23, 59)},
      {Local(2026, 12, 31), 12, Local(2025, 12, 31)},
      {Local(2026, 7, 10), 0, Local(2026, 7, 10)},
  };
  // Compared as text so that a failure shows readable dates instead of second counts.
  for (const auto& c : cases)
    EXPECT_EQ(utils::TimeText(MonthsBefore(c.from, c.months)), utils::TimeText(c.want))
        << utils::TimeText(c.from) << " minus " << c.months;
}

class TaskLogTest : public testsupport::StoreTest {
 protected:
  // Returns the new row's id. With no start the times from Create stay; with a start but no end,
  // both columns get the start.
  int64_t Add(int64_t task_id, int protocol, int status, const std::string& start = "", const std::string& end = "") {
    TaskLog log;
    log.TaskId = task_id;
    log.Name = "task" + std::to_string(task_id);
    log.Protocol = protocol;
    log.Status = status;
    auto id = log.Create();
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_TRUE(id.ok()) << id.message();
    if (!start.empty())
      Raw("UPDATE task_log SET start_time = '" + start + "', end_time = '" + (end.empty() ? start : end) +
          "' WHERE id = " + std::to_string(*id));
    return *id;
  }
};

// Follows one run through its life: inserted as running, then finished by an update that names
// only the changed columns.
TEST_F(TaskLogTest, RunIsWrittenAtStartAndFinishedByMap) {
  TaskLog log;
  log.TaskId = 4;
  log.Name = "nightly";
  log.Spec = "依赖任务(主任务ID-3)";
  log.Protocol = TaskDataBase;
  log.Timeout = 86400;
  log.Status = TaskLogRunning;
  auto id = log.Create();
  ASSERT_TRUE(id.ok()) << id.message();
  // Create also writes the new id and both times back into the object, not just into the row.
  EXPECT_EQ(log.Id, *id);
  EXPECT_EQ(log.StartTime, log.EndTime);
  EXPECT_EQ(Raw("SELECT start_time = end_time, status, spec FROM task_log"),
            (std::vector<std::vector<std::string>>{{"1", "1", "依赖任务(主任务ID-3)"}}));

  // A fixed start makes the duration exact: from 00:00:00 to the 00:01:30 set below is 90 seconds.
  Raw("UPDATE task_log SET start_time = '2020-01-01 00:00:00', end_time = '2020-01-01 00:00:00'");
  auto n = log.Update(*id, {{"retry_times", int64_t{2}},
                            {"status", int64_t{TaskLogFinish}},
                            {"result", std::string("备份完成")},
                            {"end_time", std::string("2020-01-01 00:01:30")}});
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 1);
  auto logs = TaskLog().List({});
  ASSERT_TRUE(logs.ok());
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(logs->front().RetryTimes, 2);
  EXPECT_EQ(logs->front().Result, "备份完成");
  EXPECT_EQ(logs->front().TotalTime, 90);

  // Without an explicit end time the update stamps it.
  ASSERT_TRUE(log.Update(*id, {{"result", std::string("again")}}).ok());
  // The row held the fixed 2020 time, so any other value shows that the update replaced it.
  EXPECT_NE(RawOne("SELECT end_time FROM task_log"), "2020-01-01 00:01:30");
}

// Each case gives a row's status and result before the call and what they must be afterwards. Only
// the two running rows may change.
TEST_F(TaskLogTest, RunsLeftRunningByAnEarlierEngineBecomeFailedAndKeepEverythingElse) {
  struct Case {
    int status;
    std::string result;
    int want_status;
    std::string want_result;
  };
  // Spelled out rather than taken from kInterruptedResult, so a change to the stored wording fails
  // here.
  const std::string interrupted = "引擎中断，任务未完成";
  const std::vector<Case> cases = {
      {TaskLogRunning, "", TaskLogFailure, interrupted},
      {TaskLogRunning, "partial output", TaskLogFailure, interrupted + "\npartial output"},
      {TaskLogFailure, "error", TaskLogFailure, "error"},
      {TaskLogFinish, "ok", TaskLogFinish, "ok"},
      {TaskLogCancel, "skipped", TaskLogCancel, "skipped"},
  };
  std::vector<int64_t> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    ids.push_back(Add(static_cast<int64_t>(i) + 1, TaskDataBase, cases[i].status, "2026-03-01 02:00:00", "2026-03-01 02:00:07"));
    // Create cannot be given these through Add, so the output and a non-default retry count are
    // written directly.
    Raw("UPDATE task_log SET result = '" + cases[i].result + "', retry_times = 2 WHERE id = " + std::to_string(ids.back()));
  }
  // Every column that must survive, without status and result. It is read before and after the
  // call and compared whole.
  const auto untouched = "SELECT id, task_id, name, spec, protocol, command, timeout, retry_times, hostname, start_time, "
                         "end_time FROM task_log ORDER BY id";
  const auto before = Raw(untouched);

  auto n = TaskLog::FailInterrupted();
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Raw(untouched), before);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Raw("SELECT status, result FROM task_log WHERE id = " + std::to_string(ids[i])),
              (std::vector<std::vector<std::string>>{{std::to_string(cases[i].want_status), cases[i].want_result}}));
  }
  // The first call left no row in the running state, so repeating it is harmless.
  EXPECT_EQ(*TaskLog::FailInterrupted(), 0) << "a second start finds nothing left running";
}

// Both rows started 120 seconds ago. The running one is stored with its end equal to its start, so
// a duration near 120 can only come from the clock.
TEST_F(TaskLogTest, TotalTimeOfARunningLogGrowsWithTheClock) {
  Add(1, TaskDataBase, TaskLogRunning, TimeFromNow(-120));
  Add(1, TaskDataBase, TaskLogFailure, TimeFromNow(-120), TimeFromNow(-100));
  auto logs = TaskLog().List({});
  ASSERT_TRUE(logs.ok());
  ASSERT_EQ(logs->size(), 2u);
  // Newest first puts the failed row, added second, at index 0: from -120 to -100 is 20 seconds.
  EXPECT_EQ((*logs)[0].TotalTime, 20);
  EXPECT_GE((*logs)[1].TotalTime, 120);
  // Five seconds of slack for the time that passes between the insert and the read.
  EXPECT_LE((*logs)[1].TotalTime, 125);
}

// The expected ids rely on an empty table numbering its rows 1 to 5 in the order added here.
TEST_F(TaskLogTest, FiltersPagingAndTotalAgree) {
  Add(1, TaskDataBase, TaskLogFailure);
  Add(1, TaskDataBase, TaskLogFinish);
  Add(1, TaskDoSql, TaskLogFinish);
  Add(2, TaskHTTP, TaskLogRunning);
  Add(2, TaskHTTP, TaskLogCancel);
  struct Case {
    const char* what;
    CommonMap params;
    std::vector<int64_t> want_ids;
  };
  // With two rows a page, the order 5, 4, 3, 2, 1 splits into 5 4, then 3 2, then 1, so page 2 is
  // 3 and 2. The combined case keeps rows 2 and 3: both are task 1 and finished.
  const std::vector<Case> cases = {
      {"all, newest first", {}, {5, 4, 3, 2, 1}},
      {"task 1", {{"TaskId", int64_t{1}}}, {3, 2, 1}},
      {"task 0 means all", {{"TaskId", int64_t{0}}}, {5, 4, 3, 2, 1}},
      {"protocol", {{"Protocol", int64_t{TaskHTTP}}}, {5, 4}},
      {"failed", {{"Status", int64_t{0}}}, {1}},
      {"negative status means all", {{"Status", int64_t{-1}}}, {5, 4, 3, 2, 1}},
      {"combined", {{"TaskId", int64_t{1}}, {"Status", int64_t{2}}}, {3, 2}},
      {"text for an integer key is no filter", {{"TaskId", std::string("1")}}, {5, 4, 3, 2, 1}},
      {"page 2 of 2", {{"Page", int64_t{2}}, {"PageSize", int64_t{2}}}, {3, 2}},
      {"page past the end", {{"Page", int64_t{9}}, {"PageSize", int64_t{2}}}, {}},
  };
  for (const auto& c : cases) {
    auto logs = TaskLog().List(c.params);
    ASSERT_TRUE(logs.ok()) << c.what;
    std::vector<int64_t> ids;
    for (const auto& l : *logs) ids.push_back(l.Id);
    EXPECT_EQ(ids, c.want_ids) << c.what;
    // Paged cases are skipped, since their list is only part of what Total counts.
    if (!c.params.count("Page")) {
      EXPECT_EQ(*TaskLog().Total(c.params), static_cast<int64_t>(ids.size())) << c.what;
    }
  }
  EXPECT_EQ(*TaskLog().Total({{"Page", int64_t{2}}, {"PageSize", int64_t{2}}}), 5) << "Total ignores paging";
}

TEST_F(TaskLogTest, RemoveDeletesLogsStartedAtLeastThatManyCalendarMonthsAgo) {
  // A minute over one month old: kept by Remove(2), deleted by Remove(1).
  Add(1, 1, TaskLogFinish, TimeFromNow(-60, 1));
  Add(1, 1, TaskLogFinish, TimeFromNow(0, 3));
  // An hour short of one month old, so both removals must leave it.
  const int64_t recent = Add(1, 1, TaskLogFinish, TimeFromNow(3600, 1));
  const int64_t today = Add(1, 1, TaskLogFinish);
  // The larger limit goes first, so each call has exactly one row to delete: the three-month-old
  // one here, the one just over a month old next.
  auto removed = TaskLog().Remove(2);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1);
  removed = TaskLog().Remove(1);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1);
  std::vector<int64_t> left;
  const auto logs = TaskLog().List({});
  ASSERT_TRUE(logs.ok());
  for (const auto& l : *logs) left.push_back(l.Id);
  // List gives the highest id first, and today's row was added last.
  EXPECT_EQ(left, (std::vector<int64_t>{today, recent}));
}

TEST_F(TaskLogTest, RemoveKeepsARunStillGoingWhateverItsAge) {
  const int64_t running = Add(1, 1, TaskLogRunning, TimeFromNow(0, 6));
  // Same age as the running row but failed, so it shows that age alone would have qualified both.
  Add(1, 1, TaskLogFailure, TimeFromNow(0, 6));
  auto removed = TaskLog().Remove(1);
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_EQ(*removed, 1);
  const auto logs = TaskLog().List({});
  ASSERT_TRUE(logs.ok());
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(logs->front().Id, running);
}

// Task 1 has two runs, and the later insert, which failed, must hide the earlier finished one. A
// running row counts as a last run too.
TEST_F(TaskLogTest, LastRunsGivesTheNewestRunOfEachTask) {
  Add(1, 1, TaskLogFinish, "2024-03-01 02:30:00");
  Add(2, 1, TaskLogFinish, "2024-03-01 03:00:00");
  Add(1, 1, TaskLogFailure, "2024-03-02 02:30:00");
  Add(3, 1, TaskLogRunning, "2024-03-02 04:00:00");
  auto runs = TaskLog::LastRuns();
  ASSERT_TRUE(runs.ok()) << runs.message();
  std::map<int64_t, std::pair<std::string, int>> got;
  // Collected into a map because the query sets no order for the tasks.
  for (const auto& r : *runs) got[r.TaskId] = {r.StartTime, r.Status};
  EXPECT_EQ(got, (std::map<int64_t, std::pair<std::string, int>>{{1, {"2024-03-02 02:30:00", TaskLogFailure}},
                                                                  {2, {"2024-03-01 03:00:00", TaskLogFinish}},
                                                                  {3, {"2024-03-02 04:00:00", TaskLogRunning}}}));
}

}  // namespace
}  // namespace models
