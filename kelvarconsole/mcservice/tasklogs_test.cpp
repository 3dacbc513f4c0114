/*
 * Drives the log pager and the purge against a real store that each test fills through AddLog.
 * Rows come back newest first, so the tests derive the expected names from the order of adding.
 * The pager keeps page, size and total between calls, which is why the order of the moves inside a
 * test matters. Failures are provoked in the store itself, by dropping the table or by a trigger
 * that aborts deletes, and read back through raw SQL.
 */
#include "kelvarconsole/mcservice/tasklogs.h"

#include <gtest/gtest.h>

#include "kelvarconsole/testing/runs.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

class TaskLogPagerTest : public models::StoreTest {
 protected:
  // A failed insert is reported without ending the test, and the id returned is then 0.
  int64_t AddLog(const std::string& name, int days_ago = 0, int status = models::TaskLogFinish,
                 const std::string& output = "") {
    auto id = consoletest::AddRun(name, status, output, days_ago);
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }
  // Names count up from run0, so after AddRuns(25) the newest, and first listed, is run24.
  void AddRuns(int n) {
    for (int i = 0; i < n; ++i) AddLog("run" + std::to_string(i));
  }
  static std::vector<std::string> Names(const LogPageView& v) {
    std::vector<std::string> out;
    for (const auto& r : v.rows) out.push_back(r.name);
    return out;
  }

  HelloServiceClient client_ = DialHelloService("tcp", "");
  // Built from client_, so it must stay declared after it: members are initialised in order of
  // declaration.
  TaskLogPager pager_{client_};
};

TEST_F(TaskLogPagerTest, PagesAndSizes) {
  AddRuns(25);
  // Page 3 of size 10 skips the 20 newest of 25 runs, run24 to run5, which leaves 5 rows starting
  // at run4.
  struct Case {
    const char* what;
    int64_t page, size;
    int64_t want_page, want_size;
    size_t want_rows;
    const char* want_first;
  } cases[] = {
      {"first page", 1, 20, 1, 20, 20, "run24"},
      {"size 0 is 20", 1, 0, 1, 20, 20, "run24"},
      {"negative size is 20", 1, -3, 1, 20, 20, "run24"},
      {"page 0 is page 1", 0, 10, 1, 10, 10, "run24"},
      {"negative page is page 1", -4, 10, 1, 10, 10, "run24"},
      {"last, partly filled page", 3, 10, 3, 10, 5, "run4"},
      {"past the end: empty, keeps its number", 7, 10, 7, 10, 0, ""},
      {"one page holds all", 1, 1000, 1, 1000, 25, "run24"},
  };
  for (const auto& c : cases) {
    const LogPageView v = pager_.Show(c.page, c.size);
    EXPECT_TRUE(v.listed) << c.what;
    EXPECT_EQ(v.page, c.want_page) << c.what;
    EXPECT_EQ(v.size, c.want_size) << c.what;
    EXPECT_EQ(pager_.TaskLogPage, c.want_page) << c.what;
    EXPECT_EQ(pager_.TaskLogPageSize, c.want_size) << c.what;
    EXPECT_EQ(v.page_text, "第" + std::to_string(c.want_page) + "页") << c.what;
    EXPECT_EQ(v.total_text, "共25行") << c.what;
    EXPECT_EQ(pager_.TaskLogPageTotal, 25) << c.what;
    // Must end the test on a mismatch, since rows[0] is read next.
    ASSERT_EQ(v.rows.size(), c.want_rows) << c.what;
    if (c.want_rows) {
      EXPECT_EQ(v.rows[0].name, c.want_first) << c.what;
    }
  }
}

TEST_F(TaskLogPagerTest, MovesKeepTheSizeInUseUntilTheFirstPage) {
  AddRuns(25);
  EXPECT_EQ(pager_.First(10).rows.size(), 10u);
  auto v = pager_.Prev();
  EXPECT_EQ(v.page, 1) << "上一页 on page 1 shows page 1 again";
  EXPECT_EQ(Names(v).front(), "run24");
  v = pager_.Next();
  EXPECT_EQ(v.page, 2);
  // Page 2 at size 10 skips run24 to run15.
  EXPECT_EQ(Names(v).front(), "run14");
  pager_.Next();
  v = pager_.Next();
  // 25 runs at 10 a page fill three pages; Next does not stop at the last one, and Prev then
  // returns to page 3 with its 5 rows.
  EXPECT_EQ(v.page, 4);
  EXPECT_TRUE(v.rows.empty());
  v = pager_.Prev();
  EXPECT_EQ(v.page, 3);
  EXPECT_EQ(v.rows.size(), 5u);
  // Size 0 replaces the 10 in use with the default of 20.
  v = pager_.First(0);
  EXPECT_EQ(v.page, 1);
  EXPECT_EQ(v.size, 20);
  EXPECT_EQ(v.rows.size(), 20u);
}

TEST_F(TaskLogPagerTest, RowsCarryOutcomeTimesAndTheWholeOutput) {
  // The error text sits at the very end, so any shortening of the output would lose it and fail
  // the comparison.
  const std::string long_output = std::string(200000, 'x') + "\nERROR 1045: Access denied";
  AddLog("ok", 1, models::TaskLogFinish, "备份完成");
  AddLog("broken", 1, models::TaskLogFailure, long_output);
  AddLog("going", 0, models::TaskLogRunning);
  AddLog("skipped", 0, models::TaskLogCancel, "上一次执行尚未结束");
  const auto v = pager_.Show(1, 20);
  ASSERT_EQ(Names(v), (std::vector<std::string>{"skipped", "going", "broken", "ok"}));
  const auto& skipped = v.rows[0];
  const auto& going = v.rows[1];
  const auto& broken = v.rows[2];
  const auto& ok = v.rows[3];
  EXPECT_EQ(ok.outcome.text, "成功");
  EXPECT_FALSE(ok.outcome.failed);
  EXPECT_EQ(ok.output, "备份完成");
  EXPECT_EQ(broken.outcome.text, "失败");
  EXPECT_TRUE(broken.outcome.failed);
  EXPECT_EQ(broken.output, long_output);
  EXPECT_EQ(going.outcome.text, "运行中");
  EXPECT_EQ(going.end, "") << "a running run has no end yet";
  EXPECT_EQ(skipped.outcome.text, "跳过");
  for (const auto& r : v.rows) {
    EXPECT_EQ(r.start, models::RawValue(path_, "SELECT start_time FROM task_log WHERE id = " + std::to_string(r.id)));
    // 19 characters is the length of a date and time written as YYYY-MM-DD HH:MM:SS.
    EXPECT_EQ(r.start.size(), 19u) << r.start;
    if (r.outcome.text != "运行中") {
      EXPECT_EQ(r.end.size(), 19u) << r.name;
    }
  }
}

TEST_F(TaskLogPagerTest, AStoreThatCannotBeReadLeavesAnEmptyListAndTheLastTotal) {
  AddRuns(3);
  pager_.Show(1, 20);
  // The earlier Show has stored a total of 3; without the table the next read fails, and the page
  // and size must still move while that total stays.
  Raw("DROP TABLE task_log");
  const auto v = pager_.Show(2, 5);
  EXPECT_FALSE(v.listed);
  EXPECT_TRUE(v.rows.empty());
  EXPECT_EQ(v.total_text, "");
  EXPECT_EQ(v.page_text, "第2页");
  EXPECT_EQ(pager_.TaskLogPage, 2);
  EXPECT_EQ(pager_.TaskLogPageSize, 5);
  EXPECT_EQ(pager_.TaskLogPageTotal, 3);
}

TEST_F(TaskLogPagerTest, PurgeDeletesOnlyRunsOlderThanTheMonths) {
  EXPECT_EQ(PurgeQuestion(5), "确定删除5个月前的日志吗？");
  AddLog("last year", 400);
  AddLog("two months", 62);
  AddLog("last week", 7);
  AddLog("today", 0);
  auto count = [&] { return models::RawValue(path_, "SELECT count(*) FROM task_log"); };
  // Months outside 1 to 12 are refused, and all four runs must survive each attempt.
  for (int months : {0, -1, 13, 100}) {
    const auto out = PurgeTaskLogs(client_, months);
    EXPECT_FALSE(out.done) << months;
    EXPECT_EQ(out.message, "删除失败") << months;
    EXPECT_EQ(count(), "4") << months;
  }
  // Only the run of 400 days ago is older than 12 months, so 4 becomes 3; one month then also
  // takes the run of 62 days ago.
  auto out = PurgeTaskLogs(client_, 12);
  EXPECT_TRUE(out.done);
  EXPECT_EQ(out.message, "删除成功");
  EXPECT_EQ(count(), "3");
  out = PurgeTaskLogs(client_, 1);
  EXPECT_TRUE(out.done);
  EXPECT_EQ(Names(pager_.Show(1, 20)), (std::vector<std::string>{"today", "last week"}));

  // From here the store itself refuses deletes. Two runs are left and one old run is added, so the
  // count must stay at 3.
  Raw("CREATE TRIGGER refuse BEFORE DELETE ON task_log BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  AddLog("old again", 400);
  out = PurgeTaskLogs(client_, 1);
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message, "删除失败");
  EXPECT_EQ(count(), "3");
}

}  // namespace
}  // namespace mcservice
