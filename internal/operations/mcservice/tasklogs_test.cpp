/*
 * Covers the log page's wording and reload rule with plain values, and its paging, filtering and
 * purging against a test store. The fixture adds runs through testsupport::AddRun and reads them
 * back through a TaskLogPager, so expected names appear newest first, the reverse of the order
 * they were added on the same day. Some tests go to the database with raw SQL, either to compare
 * stored values or to make the store fail. Steps within a paging test depend on each other, since
 * the pager remembers its page and size.
 */
#include "internal/operations/mcservice/tasklogs.h"

#include <gtest/gtest.h>

#include "kelvarconsole/testing/runs.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

class TaskLogPagerTest : public testsupport::StoreTest {
 protected:
  int64_t AddLog(const std::string& name, int days_ago = 0, int status = models::TaskLogFinish,
                 const std::string& output = "") {
    // EXPECT is used because ASSERT cannot appear in a function that returns a value; a failed
    // insert therefore yields id 0 and the test goes on.
    auto id = testsupport::AddRun(name, status, output, days_ago);
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }
  void AddRuns(int n) {
    // The names count up from run0, so after 25 runs the newest, run24, heads the first page.
    for (int i = 0; i < n; ++i) AddLog("run" + std::to_string(i));
  }
  static std::vector<std::string> Names(const LogPageView& v) {
    std::vector<std::string> out;
    for (const auto& r : v.rows) out.push_back(r.name);
    return out;
  }

  // GoogleTest builds a new fixture for each test, so every test starts on page 1 with size 20 and
  // no filter.
  TaskLogPager pager_;
};

TEST(TaskLogWords, DurationText) {
  // The pairs sit on both sides of each change of format, such as 3599 and 3600. The last one,
  // 360061 seconds, shows that hours go on past 24.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {-5, "0秒"}, {0, "0秒"}, {37, "37秒"}, {60, "1分00秒"}, {185, "3分05秒"}, {3599, "59分59秒"},
      {3600, "1小时00分00秒"}, {7209, "2小时00分09秒"}, {100 * 3600 + 61, "100小时01分01秒"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(TaskLogWords, StatusChoices) {
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& c : LogStatusChoices()) got.emplace_back(c.text, c.value);
  // Status numbers are written out instead of using the constants, so a change in value or in list
  // order is noticed.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{
                     {"全部状态", -1}, {"成功", 2}, {"失败", 0}, {"运行中", 1}, {"跳过", 3}}));
}

// A look reloads when runs began or ended, and every time while one is going.
TEST(TaskLogWords, ReloadDue) {
  // The fields are read, total, newest_id, running and running_id: five runs, the newest with id
  // 9, none going.
  const RunsSnapshot quiet{true, 5, 9, 0, 0};
  struct Case {
    const char* what;
    RunsSnapshot before, now;
    bool due;
  } cases[] = {
      {"nothing changed", quiet, quiet, false},
      {"a run began", quiet, {true, 6, 10, 1, 10}, true},
      {"still going", {true, 6, 10, 1, 10}, {true, 6, 10, 1, 10}, true},
      {"it ended", {true, 6, 10, 1, 10}, {true, 6, 10, 0, 0}, true},
      {"one ended as another began", {true, 6, 10, 1, 10}, {true, 7, 11, 1, 11}, true},
      {"old runs purged", quiet, {true, 2, 9, 0, 0}, true},
      {"store not readable", quiet, RunsSnapshot{}, false},
      {"first readable look", RunsSnapshot{}, quiet, true},
  };
  // Several rows isolate one condition: "still going" has equal snapshots, "old runs purged"
  // differs in the total alone, and "it ended" differs only in the running fields.
  for (const auto& c : cases) EXPECT_EQ(ReloadDue(c.before, c.now), c.due) << c.what;
}

TEST_F(TaskLogPagerTest, SnapshotCountsEveryRunAndTheOnesGoing) {
  EXPECT_FALSE(ReloadDue(SnapshotRuns(), SnapshotRuns()));
  AddLog("a");
  const int64_t going = AddLog("b", 0, models::TaskLogRunning);
  // Added after the running one, so newest_id and running_id must come from different rows.
  const int64_t newest = AddLog("c", 0, models::TaskLogFailure);
  const RunsSnapshot s = SnapshotRuns();
  EXPECT_TRUE(s.read);
  EXPECT_EQ(s.total, 3);
  EXPECT_EQ(s.newest_id, newest);
  EXPECT_EQ(s.running, 1);
  EXPECT_EQ(s.running_id, going);
}

// The filter narrows the rows and the total; every row says how long its run took.
TEST_F(TaskLogPagerTest, FilterAndDuration) {
  // These three runs are a day old and the failed one below is from today, so the unfiltered list
  // reads t2, t1, t2, t1.
  for (int64_t task : {1, 2, 1}) ASSERT_TRUE(testsupport::AddRun("t" + std::to_string(task), models::TaskLogFinish, "", 1, task).ok());
  ASSERT_TRUE(testsupport::AddRun("t2", models::TaskLogFailure, "", 0, 2).ok());
  // A filter is a task id and a status, where 0 and -1 stand for any. Task 3 has no runs and must
  // give an empty list with a total of zero, not an error.
  struct Case {
    LogFilter filter;
    std::vector<std::string> names;
  } cases[] = {
      {{}, {"t2", "t1", "t2", "t1"}},
      {{1, -1}, {"t1", "t1"}},
      {{2, models::TaskLogFinish}, {"t2"}},
      {{0, models::TaskLogFailure}, {"t2"}},
      {{3, -1}, {}},
  };
  for (const auto& c : cases) {
    pager_.filter = c.filter;
    const LogPageView v = pager_.First(20);
    EXPECT_EQ(Names(v), c.names) << c.filter.task_id << "/" << c.filter.status;
    EXPECT_EQ(v.total_text, "共" + std::to_string(c.names.size()) + "行");
    // Relies on AddRun giving every run the same length of 37 seconds.
    for (const auto& row : v.rows) EXPECT_EQ(row.duration, "37秒");
  }
}

TEST_F(TaskLogPagerTest, PagesAndSizes) {
  // With 25 runs and size 10, pages 1 and 2 take run24 down to run5, which leaves run4 to run0 for
  // page 3.
  AddRuns(25);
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
    // The pager must hold the corrected values, not the ones asked for, or the next move would
    // start from page 0 or -4.
    EXPECT_EQ(pager_.TaskLogPage, c.want_page) << c.what;
    EXPECT_EQ(pager_.TaskLogPageSize, c.want_size) << c.what;
    EXPECT_EQ(v.page_text, "第" + std::to_string(c.want_page) + "页") << c.what;
    EXPECT_EQ(v.total_text, "共25行") << c.what;
    EXPECT_EQ(pager_.TaskLogPageTotal, 25) << c.what;
    ASSERT_EQ(v.rows.size(), c.want_rows) << c.what;
    // The page past the end has no first row to look at.
    if (c.want_rows) {
      EXPECT_EQ(v.rows[0].name, c.want_first) << c.what;
    }
  }
}

TEST_F(TaskLogPagerTest, MovesKeepTheSizeInUseUntilTheFirstPage) {
  AddRuns(25);
  EXPECT_EQ(pager_.First(10).rows.size(), 10u);
  // Asks for page 0, which is raised to 1.
  auto v = pager_.Prev();
  EXPECT_EQ(v.page, 1) << "上一页 on page 1 shows page 1 again";
  EXPECT_EQ(Names(v).front(), "run24");
  v = pager_.Next();
  EXPECT_EQ(v.page, 2);
  EXPECT_EQ(Names(v).front(), "run14");
  // Moves to page 3 unchecked; the next move reaches page 4, which is past the 25 runs.
  pager_.Next();
  v = pager_.Next();
  EXPECT_EQ(v.page, 4);
  EXPECT_TRUE(v.rows.empty());
  // Works because the empty page kept its number: 4 - 1 leads back to the last page with rows.
  v = pager_.Prev();
  EXPECT_EQ(v.page, 3);
  EXPECT_EQ(v.rows.size(), 5u);
  // A size of 0 falls back to 20 and replaces the 10 used so far.
  v = pager_.First(0);
  EXPECT_EQ(v.page, 1);
  EXPECT_EQ(v.size, 20);
  EXPECT_EQ(v.rows.size(), 20u);
}

TEST_F(TaskLogPagerTest, RowsCarryOutcomeTimesAndTheWholeOutput) {
  // The telling line comes after 200000 characters, so any shortening of the output would lose it.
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
    // Compared with the raw column to show that the start time reaches the row unaltered; 19
    // characters is the length of "2024-03-01 08:05:09".
    EXPECT_EQ(r.start, testsupport::RawValue(path_, "SELECT start_time FROM task_log WHERE id = " + std::to_string(r.id)));
    EXPECT_EQ(r.start.size(), 19u) << r.start;
    // Skipped runs are included here: only a run still going lacks an end.
    if (r.outcome.text != "运行中") {
      EXPECT_EQ(r.end.size(), 19u) << r.name;
    }
  }
}

TEST_F(TaskLogPagerTest, AStoreThatCannotBeReadLeavesAnEmptyListAndTheLastTotal) {
  AddRuns(3);
  // This successful read puts 3 into the pager's total, which the failed read below must leave
  // alone.
  pager_.Show(1, 20);
  Raw("DROP TABLE task_log");
  // Asks for a different page and size, so the checks can tell that both were taken over although
  // nothing could be listed.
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
  // 62 days is more than one month but less than twelve, so this run survives the first valid
  // purge and falls to the second.
  AddLog("two months", 62);
  AddLog("last week", 7);
  AddLog("today", 0);
  auto count = [&] { return testsupport::RawValue(path_, "SELECT count(*) FROM task_log"); };
  // Values just outside and far outside 1 to 12 must be refused with all four runs still there.
  for (int months : {0, -1, 13, 100}) {
    const auto out = PurgeTaskLogs(months);
    EXPECT_FALSE(out.done) << months;
    EXPECT_EQ(out.message, "删除失败") << months;
    EXPECT_EQ(count(), "4") << months;
  }
  // Only the run of 400 days ago is older than twelve months, so four become three.
  auto out = PurgeTaskLogs(12);
  EXPECT_TRUE(out.done);
  EXPECT_EQ(out.message, "删除成功");
  EXPECT_EQ(count(), "3");
  out = PurgeTaskLogs(1);
  EXPECT_TRUE(out.done);
  EXPECT_EQ(Names(pager_.Show(1, 20)), (std::vector<std::string>{"today", "last week"}));

  // The trigger aborts every delete, which makes the store fail on a month count that is otherwise
  // valid.
  Raw("CREATE TRIGGER refuse BEFORE DELETE ON task_log BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  AddLog("old again", 400);
  out = PurgeTaskLogs(1);
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.message, "删除失败");
  // The two recent runs plus the one just added: the aborted delete removed nothing.
  EXPECT_EQ(count(), "3");
}

}  // namespace
}  // namespace mcservice
