/*
 * Checks the pure text and paging functions against literal results; no store or engine takes
 * part. Schedules run through a table of expressions and expected words, where an expression that
 * no reading fits must come back unchanged. The remaining tests pin the exact strings the panels
 * show, the correction of page values and the shape of generated names.
 */
#include "internal/operations/mcservice/panelinfo.h"

#include <gtest/gtest.h>

#include <set>

namespace mcservice {
namespace {

TEST(ScheduleTextTest, ReadsTheEditorsKindsAndKeepsTheRest) {
  // Order matters on the way out too: days given as "5,1,3" are read in week order as 一、三、五, and
  // "6,0" puts Sunday after Saturday.
  const struct {
    const char* spec;
    const char* want;
  } cases[] = {
      {"0 30 02 1/1 * ?", "每天 02:30"},
      {"0 30 2 * * *", "每天 02:30"},
      {"0 05 23 1/3 * ?", "每3天 23:05"},
      {"0 0/15 * * * ?", "每15分钟"},
      {"0 */1 * * * *", "每分钟"},
      {"0 0 0/6 * * ?", "每6小时"},
      {"0 0 0 ? * 1,3,5", "每周一、三、五 00:00"},
      {"0 30 2 ? * 5,1,3", "每周一、三、五 02:30"},
      {"0 0 0 ? * 6,0", "每周六、日 00:00"},
      {"0 30 2 1,15 * ?", "每月1、15日 02:30"},
      // What the task editor builds beyond the six plain fields.
      {"@every 90m", "每90分钟"},
      {"@every 36h", "每36小时"},
      {"0 30 02 1,15 1,2,3,4,5,6,7,8,9,10,11,12 ?", "每月1、15日 02:30"},
      {"0 30 02 1,L 1,6 ?", "每年1、6月的1日、最后一天 02:30"},
      {"0 00 23 L 2 ?", "每年2月的最后一天 23:00"},
      {"0 00 23 31 1 ? 2027", "仅一次 2027-01-31 23:00"},
      {"@every 90s", "@every 90s"},
      // A step beyond its field runs once per hour, day or month: shown as it is.
      {"0 0/90 * * * ?", "0 0/90 * * * ?"},
      {"0 0 0/36 * * ?", "0 0 0/36 * * ?"},
      {"0 30 02 1/40 * ?", "0 30 02 1/40 * ?"},
      {"0 30 02 1,L,3 1 ?", "0 30 02 1,L,3 1 ?"},
      // Nothing fits: the expression itself.
      {"0 0 0 ? * ", "0 0 0 ? * "},
      {"15 30 2 * * *", "15 30 2 * * *"},
      {"0 30 2 * 1 *", "0 30 2 * 1 *"},
      {"0 30 2 1 * 1", "0 30 2 1 * 1"},
      {"0 0/15 2 * * ?", "0 0/15 2 * * ?"},
      {"0 30 24 * * *", "0 30 24 * * *"},
      // The engine refuses a day of week 7: no words for a task that never runs.
      {"0 0 0 ? * 7", "0 0 0 ? * 7"},
      {"@daily", "@daily"},
      {"", ""},
  };
  // All rows share this one line, so the expression is streamed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(ScheduleText(c.spec), c.want) << c.spec;
}

TEST(TaskKindTextTest, KindWithInstanceType) {
  EXPECT_EQ(TaskKindText(1, 1, 2), "数据库备份(mysql)");
  EXPECT_EQ(TaskKindText(1, 1, 1), "数据库备份(sqlserver)");
  EXPECT_EQ(TaskKindText(2, 2, 1), "SQL脚本(sqlserver)");
  // Database type 0 stands for an unknown instance, so the brackets are left out.
  EXPECT_EQ(TaskKindText(1, 1, 0), "数据库备份");
  // With task type 0 the kind follows from the protocol alone: 3 gives HTTP请求 and 4 gives 远程命令.
  EXPECT_EQ(TaskKindText(0, 3, 0), "HTTP请求");
  EXPECT_EQ(TaskKindText(0, 4, 0), "远程命令");
}

TEST(OutcomeTest, FailedRunsStandOut) {
  EXPECT_EQ(OutcomeOf(0).text, "失败");
  EXPECT_TRUE(OutcomeOf(0).failed);
  EXPECT_EQ(OutcomeOf(1).text, "运行中");
  EXPECT_EQ(OutcomeOf(2).text, "成功");
  EXPECT_FALSE(OutcomeOf(2).failed);
  EXPECT_EQ(OutcomeOf(3).text, "跳过");
}

TEST(FormatTimeTest, WallClockOfTheZone) {
  ctlchan::TimeInfo t;
  EXPECT_EQ(FormatTime(t), "0001-01-01 00:00:00");
  t.Seconds = 1709280309;  // 2024-03-01 08:05:09 UTC
  EXPECT_EQ(FormatTime(t), "2024-03-01 08:05:09");
  // The offset is in seconds and moves only the display: the same instant reads 08:05:09 at offset
  // 0 and 16:05:09 at 28800.
  t.ZoneOffset = 8 * 3600;
  EXPECT_EQ(FormatTime(t), "2024-03-01 16:05:09");
  t.Seconds = 1709280309 + 16 * 3600;  // past midnight in that zone
  EXPECT_EQ(FormatTime(t), "2024-03-02 08:05:09");
}

TEST(PagingTest, BelowOneIsCorrected) {
  const struct {
    int64_t page, size, want_page, want_size;
  } cases[] = {{0, 0, 1, 20}, {-3, 50, 1, 50}, {2, -1, 2, 20}, {7, 10, 7, 10}};
  // Page and size are corrected separately: {-3, 50} becomes page 1 but keeps its size of 50.
  for (const auto& c : cases) {
    const LogPaging p = NormalisePaging(c.page, c.size);
    EXPECT_EQ(p.page, c.want_page);
    EXPECT_EQ(p.size, c.want_size);
  }
  EXPECT_EQ(TotalText(0), "共0行");
  EXPECT_EQ(TotalText(1234), "共1234行");
}

TEST(GuidTest, FreshLowerHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string g = GetGuid();
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g.find_first_not_of("0123456789abcdef"), std::string::npos) << g;
    seen.insert(g);
  }
  // The set drops duplicates, so a full 100 entries means that no draw repeated.
  EXPECT_EQ(seen.size(), 100u);
  // rfind from position 0 can match only at the start, so 0 means the name begins with the prefix.
  EXPECT_EQ(PanelName().rfind("FmTaskPanel", 0), 0u);
  EXPECT_EQ(PanelName().size(), 11u + 32u);
}

}  // namespace
}  // namespace mcservice
