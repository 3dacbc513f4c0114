/*
 * Tests the schedule builder and reader against each other and against the engine's cron parser.
 * The main test takes each choice through the whole circle: build, parse, ask for the next runs,
 * read back. Two further tests cover choices that must be refused, with their messages, and
 * expressions the reader must leave alone. The small functions at the top make the choices, and
 * all times are local ones in the fixture's time zone.
 */
#include "internal/operations/mcservice/schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/cron/cron.h"
#include "internal/base/cron/cron_testing.h"

namespace mcservice {
namespace {

using service::testing::At;
using service::testing::Text;

// Also the base of the three makers below, which pass interval 1, the default of ScheduleChoice.
// That matters for the comparison after reading back, as the reader leaves fields a kind does not
// use at their defaults.
ScheduleChoice Interval(int kind, int n, int hour = 0, int minute = 0) {
  ScheduleChoice c;
  c.kind = kind;
  c.interval = n;
  c.hour = hour;
  c.minute = minute;
  return c;
}

// Days are indexes from Monday 0 to Sunday 6, not cron numbers: {5, 6} is the weekend and appears
// as "6,0".
ScheduleChoice Week(std::vector<int> monday_first, int hour, int minute) {
  ScheduleChoice c = Interval(kWeekly, 1, hour, minute);
  for (int d : monday_first) c.weekdays[d] = true;
  return c;
}

// Months and days are given as people count them, from 1, and shifted to the array's indexes here.
ScheduleChoice Month(std::vector<int> months, std::vector<int> days, int hour, int minute) {
  ScheduleChoice c = Interval(kMonthly, 1, hour, minute);
  for (int m : months) c.months[m - 1] = true;
  for (int d : days) c.days[d - 1] = true;  // 32 is "最后一个"
  return c;
}

// The date is taken as given, so that a case can also pass month 13.
ScheduleChoice Once(int year, int month, int day, int hour, int minute) {
  ScheduleChoice c = Interval(kOnce, 1, hour, minute);
  c.year = year;
  c.month = month;
  c.day = day;
  return c;
}

// One choice with all that is expected of it; the reader's answer needs no field, as it must equal
// `choice`.
struct BuildCase {
  ScheduleChoice choice;
  std::string spec;
  std::string from;                // local time
  std::vector<std::string> nexts;  // each from the one before, as the engine's scheduler goes
};

class ScheduleTest : public ::testing::Test, public service::testing::InShanghai {};

// Every expression the editor builds: the expected text, accepted by the engine's parser, firing
// when the user meant, and read back into the same choice.
TEST_F(ScheduleTest, BuildsParsesFiresAndReadsBack) {
  // A step counts from the start of its field and begins again when the field does. "0/59"
  // therefore fires at minutes 59 and 0, giving 10:59 and then 11:00, and "0/23" at hours 23 and
  // 0. "1/3" covers days 1, 4, 7, 10, 13, 16 and 19, so from the 15th the next are the 16th and
  // 19th. "@every" counts from the moment asked about and keeps its seconds: 10:07:09 and 90
  // minutes make 11:37:09.
  const std::vector<BuildCase> cases = {
      {Interval(kEveryMinutes, 15), "0 0/15 * * * ?", "2026-12-15 10:07:09",
       {"2026-12-15 10:15:00", "2026-12-15 10:30:00", "2026-12-15 10:45:00", "2026-12-15 11:00:00"}},
      {Interval(kEveryMinutes, 1), "0 0/1 * * * ?", "2026-12-15 10:07:09", {"2026-12-15 10:08:00"}},
      {Interval(kEveryMinutes, 59), "0 0/59 * * * ?", "2026-12-15 10:07:09", {"2026-12-15 10:59:00", "2026-12-15 11:00:00"}},
      // Beyond the minute field: the interval entered, not once an hour.
      {Interval(kEveryMinutes, 90), "@every 90m", "2026-12-15 10:07:09", {"2026-12-15 11:37:09", "2026-12-15 13:07:09"}},
      {Interval(kEveryHours, 6), "0 0 0/6 * * ?", "2026-12-15 10:07:09", {"2026-12-15 12:00:00", "2026-12-15 18:00:00", "2026-12-16 00:00:00"}},
      {Interval(kEveryHours, 23), "0 0 0/23 * * ?", "2026-12-15 10:07:09", {"2026-12-15 23:00:00", "2026-12-16 00:00:00"}},
      {Interval(kEveryHours, 30), "@every 30h", "2026-12-15 10:07:09", {"2026-12-16 16:07:09"}},
      {Interval(kEveryDays, 1, 2, 30), "0 30 02 1/1 * ?", "2026-12-15 10:07:09", {"2026-12-16 02:30:00", "2026-12-17 02:30:00"}},
      {Interval(kEveryDays, 3, 23, 5), "0 05 23 1/3 * ?", "2026-12-15 10:07:09", {"2026-12-16 23:05:00", "2026-12-19 23:05:00"}},
      {Interval(kEveryDays, 1, 0, 0), "0 00 00 1/1 * ?", "2026-12-15 10:07:09", {"2026-12-16 00:00:00"}},
      // Weekly at the time set (2026-12-15 is a Tuesday).
      {Week({0, 2, 4}, 0, 0), "0 00 00 ? * 1,3,5", "2026-12-15 10:07:09", {"2026-12-16 00:00:00", "2026-12-18 00:00:00", "2026-12-21 00:00:00"}},
      {Week({6}, 0, 0), "0 00 00 ? * 0", "2026-12-15 10:07:09", {"2026-12-20 00:00:00", "2026-12-27 00:00:00"}},
      {Week({5, 6}, 21, 45), "0 45 21 ? * 6,0", "2026-12-15 10:07:09", {"2026-12-19 21:45:00", "2026-12-20 21:45:00", "2026-12-26 21:45:00"}},
      // Monthly: the ticked days of the ticked months; "最后一个" is each month's last day.
      {Month({1, 2, 3}, {15, 32}, 1, 0), "0 00 01 15,L 1,2,3 ?", "2026-12-15 10:07:09",
       {"2027-01-15 01:00:00", "2027-01-31 01:00:00", "2027-02-15 01:00:00", "2027-02-28 01:00:00", "2027-03-15 01:00:00"}},
      {Month({2}, {32}, 23, 59), "0 59 23 L 2 ?", "2027-03-01 00:00:00", {"2028-02-29 23:59:00", "2029-02-28 23:59:00"}},
      {Month({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {31}, 12, 0), "0 00 12 31 1,2,3,4,5,6,7,8,9,10,11,12 ?",
       "2027-01-01 00:00:00", {"2027-01-31 12:00:00", "2027-03-31 12:00:00"}},
      // Once: that moment, then no run any more.
      {Once(2026, 12, 24, 8, 15), "0 15 08 24 12 ? 2026", "2026-12-15 10:07:09", {"2026-12-24 08:15:00", "zero"}},
      {Once(2027, 2, 28, 0, 0), "0 00 00 28 2 ? 2027", "2026-12-15 10:07:09", {"2027-02-28 00:00:00", "zero"}},
  };
  for (const auto& tc : cases) {
    // Names the expression in a failure, since all cases share the same checks.
    SCOPED_TRACE(tc.spec);
    auto built = BuildSchedule(tc.choice);
    ASSERT_TRUE(built.ok()) << built.message();
    EXPECT_EQ(built->spec, tc.spec);
    EXPECT_EQ(built->date_type, tc.choice.kind);

    auto schedule = service::ParseExpression(built->spec);
    ASSERT_TRUE(schedule.ok()) << schedule.message();
    service::TimePoint t = At(tc.from);
    for (const auto& want : tc.nexts) {
      // Each answer is the next question, so one wrong time also shifts those after it. After its
      // single date a one-time schedule must answer with the time that prints as "zero".
      t = (*schedule)->Next(t);
      EXPECT_EQ(Text(t), want);
    }

    auto read = ReadSchedule(built->spec);
    ASSERT_TRUE(read.has_value());
    // Compares every field, so a value the reader sets needlessly fails as well as one it misses.
    EXPECT_EQ(*read, tc.choice);
  }
}

struct RefuseCase {
  ScheduleChoice choice;
  std::string message;
};

// Each case breaks a single rule, and the exact message shows which check stopped it. 10001 days
// fails on the general range, while 32 days passes that and fails on the limit of 31.
TEST_F(ScheduleTest, RefusesWhatWouldRunOtherwiseThanShown) {
  ScheduleChoice no_kind;
  // Kind 0 uses no interval and the default time is valid, so this choice gets as far as the
  // switch's default branch.
  no_kind.kind = 0;
  const std::vector<RefuseCase> cases = {
      {Week({}, 2, 30), "每星期至少要选一天！"},
      {Month({}, {1}, 2, 30), "每月至少要选一个月份！"},
      {Month({1}, {}, 2, 30), "每月至少要选一天！"},
      {Interval(kEveryMinutes, 0), "间隔周期必须在 1 到 10000 之间！"},
      {Interval(kEveryDays, 10001), "间隔周期必须在 1 到 10000 之间！"},
      {Interval(kEveryDays, 32), "按天执行的间隔不能超过31天，更长的周期请选择每月！"},
      {Interval(kEveryDays, 1, 24, 0), "设置时间无效！"},
      {Once(2026, 13, 1, 0, 0), "执行日期无效！"},
      {no_kind, "请选择周期类型！"},
  };
  for (const auto& tc : cases) {
    auto built = BuildSchedule(tc.choice);
    // The spec is read only when the assertion fails, that is, when there is a built schedule to
    // show.
    ASSERT_FALSE(built.ok()) << built->spec;
    EXPECT_EQ(built.message(), tc.message);
  }
}

// Expressions written by other tools, or by hand, are not this editor's: it shows them as they are.
TEST_F(ScheduleTest, OtherExpressionsAreNotRead) {
  // Some have a shape the reader does not know, such as "0 30 2 * * ?" with no step in the day
  // field, or a value out of range, such as minute 99 or year 26. Others are understood but built
  // differently: "3,1" becomes "1,3", "0/60" becomes "@every 60m" and hour "2" becomes "02".
  for (const char* spec : {"", "0 0 0 ? * ", "0 */5 * * * *", "0 0/15 * * * *", "0 30 2 * * ?", "0 00 00 ? * 3,1",
                           "0 00 00 ? * 1,1", "0 00 01 L,15 1 ?", "0 00 01 15 2,1 ?", "@every 90s", "@every 30m",
                           "@daily", "0 0/60 * * * ?", "0 99 02 1/1 * ?", "0 30 2 1/1 * ?", "0 00 00 31 2 ? 26"}) {
    EXPECT_FALSE(ReadSchedule(spec).has_value()) << spec;
  }
}

}  // namespace
}  // namespace mcservice
