/*
 * Table-driven tests of the schedule builders and of the five-field check. Accepted texts are
 * compared with the exact expression and kind, then passed through the engine's parser and the
 * editor's reader. Refused texts are checked by a part of their message, which shows whether the
 * right rule caught them. The six-field advice is cut out of the message and parsed too, so a
 * suggestion that the engine would refuse fails the test.
 */
#include "kelvarctl/schedule.h"

#include <gtest/gtest.h>

#include "internal/base/cron/cron.h"
#include "internal/operations/mcservice/schedule.h"

namespace kelvarctl {
namespace {

using Builder = utils::Result<Schedule> (*)(const std::string&);

// The expressions are the task editor's for the same choice (the editor reads each back as its
// kind), and the engine's parser takes each.
TEST(ScheduleTest, ExpressionsOfTheEditor) {
  // The rows sit on both sides of the rules: 15m fits within an hour and becomes a cron
  // expression, while 90m and 36h do not and become "@every" with their kind unchanged. Others
  // cover one-digit times, mixed case, repeated days, unsorted lists and L.
  const struct {
    Builder build;
    const char* text;
    const char* spec;
    int date_type;
  } cases[] = {
      {EverySchedule, "15m", "0 0/15 * * * ?", 1},
      {EverySchedule, "90m", "@every 90m", 1},
      {EverySchedule, "36h", "@every 36h", 2},
      {EverySchedule, "6h", "0 0 0/6 * * ?", 2},
      {EverySchedule, "1d", "0 00 00 1/1 * ?", 3},
      {EverySchedule, "3d@23:05", "0 05 23 1/3 * ?", 3},
      {DailySchedule, "02:30", "0 30 02 1/1 * ?", 3},
      {DailySchedule, "0:00", "0 00 00 1/1 * ?", 3},
      {DailySchedule, "7:5", "0 05 07 1/1 * ?", 3},
      {WeeklySchedule, "mon,wed,fri", "0 00 00 ? * 1,3,5", 4},
      {WeeklySchedule, "sun", "0 00 00 ? * 0", 4},
      {WeeklySchedule, "Sun,SAT,sat", "0 00 00 ? * 6,0", 4},
      {WeeklySchedule, "fri,mon@02:30", "0 30 02 ? * 1,5", 4},
      {MonthlySchedule, "1,15@03:00", "0 00 03 1,15 1,2,3,4,5,6,7,8,9,10,11,12 ?", 5},
      {MonthlySchedule, "31,1", "0 00 00 1,31 1,2,3,4,5,6,7,8,9,10,11,12 ?", 5},
      {MonthlySchedule, "l,1@23:00", "0 00 23 1,L 1,2,3,4,5,6,7,8,9,10,11,12 ?", 5},
  };
  for (const auto& c : cases) {
    auto s = c.build(c.text);
    // ASSERT stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.message();
    EXPECT_EQ(s->Spec, c.spec) << c.text;
    EXPECT_EQ(s->DateType, c.date_type) << c.text;
    EXPECT_TRUE(service::ParseExpression(s->Spec).ok()) << s->Spec;
    // Reads the expression back the way the editor does when it opens a task. The kind constants
    // and the stored date types use the same numbers 1 to 5, which is why one expected value
    // serves for both checks.
    const auto read = mcservice::ReadSchedule(s->Spec);
    ASSERT_TRUE(read.has_value()) << s->Spec;
    EXPECT_EQ(read->kind, c.date_type) << s->Spec;
  }
}

TEST(ScheduleTest, RefusedSchedulesSayWhy) {
  // The "why" texts are fragments, so the rest of the wording may change freely. Rows 0m and
  // 10001m lie just outside the count limits; 40d passes them and must fail in the builder, with
  // the option still named in front.
  const struct {
    Builder build;
    const char* text;
    const char* why;
  } cases[] = {
      {EverySchedule, "15", "--every takes a count"},
      {EverySchedule, "0m", "--every takes a count of 1 to 10000"},
      {EverySchedule, "10001m", "--every takes a count"},
      {EverySchedule, "5s", "--every takes a count"},
      {EverySchedule, "6h@02:00", "--every takes a count"},
      {EverySchedule, "2d@25:00", "\"25:00\" is not a time of day"},
      {EverySchedule, "40d", "--every: 按天执行的间隔不能超过31天"},
      {DailySchedule, "2:60", "--daily: \"2:60\" is not a time of day"},
      {DailySchedule, "0230", "is not a time of day"},
      {DailySchedule, "", "is not a time of day"},
      {WeeklySchedule, "monday", "--weekly: \"monday\" is not a day"},
      {WeeklySchedule, "", "--weekly: \"\" is not a day"},
      {WeeklySchedule, "mon@2", "is not a time of day"},
      {MonthlySchedule, "0", "--monthly: \"0\" is not a day of the month"},
      {MonthlySchedule, "", "is not a day of the month"},
      {MonthlySchedule, "32@01:00", "is not a day of the month"},
      {MonthlySchedule, "1,x", "\"x\" is not a day of the month"},
  };
  // Each row needs both a refusal and the expected fragment, because a text refused for another
  // reason would otherwise pass unnoticed.
  for (const auto& c : cases) {
    auto s = c.build(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.message().find(c.why), std::string::npos) << s.message();
  }
}

// A crontab line has five fields, minute first; the engine would read it seconds first. The
// refusal shows the six fields meant (with "?" where the other day field decides) and, for one
// time every day, --daily.
TEST(ScheduleTest, FiveFieldCronShowsTheSixFieldForm) {
  // The second row has uneven spacing, which must not change the field count. The 1-5 row puts "?"
  // in the day-of-month field, the others with advice in the weekday field. The last four rows do
  // not have five fields and must be accepted.
  const struct {
    std::string cron, advice;  // empty advice: accepted
  } cases[] = {
      {"30 2 * * *", "give six fields: --cron \"0 30 2 * * ?\", or --daily 02:30"},
      {"  5  23 * * * ", "give six fields: --cron \"0 5 23 * * ?\", or --daily 23:05"},
      {"0 9 * * 1-5", "give six fields: --cron \"0 0 9 ? * 1-5\""},
      {"15 3 1 * *", "give six fields: --cron \"0 15 3 1 * ?\""},
      {"*/10 * * * *", "give six fields: --cron \"0 */10 * * * ?\""},
      {"0 30 2 * * ?", ""},
      {"0 0 8 1 6 ? 2027", ""},
      {"@daily", ""},
      {"@every 90m", ""},
  };
  for (const auto& c : cases) {
    const auto st = CheckCronFields(c.cron);
    if (c.advice.empty()) {
      EXPECT_TRUE(st.ok()) << c.cron << ": " << st.message();
      continue;
    }
    ASSERT_FALSE(st.ok()) << c.cron;
    EXPECT_EQ(st.kind(), utils::ErrorKind::kInvalid);
    // Matching the end of the message also proves that rows without a --daily hint do not get one.
    EXPECT_TRUE(st.message().ends_with(c.advice)) << st.message();
    // What it shows is taken by the engine.
    const size_t open = st.message().find("--cron \"", 10) + 8;
    // The search above starts at 10 to skip the quoted input at the front of the message, and 8 is
    // the length of the marker before the advice. The slice runs to the next quote, so a --daily
    // hint after it is left out.
    const std::string six = st.message().substr(open, st.message().find('"', open) - open);
    EXPECT_TRUE(service::ParseExpression(six).ok()) << six;
  }
}

}  // namespace
}  // namespace kelvarctl
