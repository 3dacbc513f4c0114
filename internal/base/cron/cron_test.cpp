/*
 * Runs cron expressions through ParseExpression and compares the run times, or the rejection
 * message, with tables worked out by hand. Run times are checked in two ways: by feeding each
 * result of Next back in as the next reference, and by asking NextRuns for several at once. The
 * expected values are local times, so the time zone has to be set before At, Text or Next is used;
 * the fixture does that for most tests, and the daylight-saving test sets its own. The zone
 * belongs to the whole process and is not put back afterwards.
 */
#include "internal/base/cron/cron.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/base/cron/cron_testing.h"

namespace service {
namespace {

using testing::At;
using testing::Text;

// InShanghai is a base and not a member, so its constructor has set the zone before the test body,
// or a member added later, reads local time. The 2024 cases rely on this zone having no
// daylight-saving change, which the last test covers in another zone.
class CronTest : public ::testing::Test, public testing::InShanghai {};

// Shared by two tests that write the end of a schedule differently: NextRunTimes expects a last
// entry "zero", while NextRunsStopWhereTheScheduleStops expects a shorter or empty list.
struct NextCase {
  std::string expr;
  std::string from;                // local time, "YYYY-MM-DD HH:MM:SS"
  std::vector<std::string> nexts;  // each computed from the one before, as the scheduler does
};

TEST_F(CronTest, NextRunTimes) {
  const std::vector<NextCase> cases = {
      // Six fields: second first.
      {"0 30 2 * * *", "2024-05-01 13:07:09", {"2024-05-02 02:30:00", "2024-05-03 02:30:00"}},
      // Five fields: still second first, day of week is "*".
      {"30 2 * * *", "2024-05-01 13:07:09", {"2024-05-01 14:02:30", "2024-05-01 15:02:30"}},
      {"0 0 9 * * mon-fri", "2024-05-03 10:00:00", {"2024-05-06 09:00:00", "2024-05-07 09:00:00"}},
      // Both day fields restricted: either one matches.
      {"0 0 9 1 * mon",
       "2024-05-01 10:00:00",
       {"2024-05-06 09:00:00", "2024-05-13 09:00:00", "2024-05-20 09:00:00", "2024-05-27 09:00:00",
        "2024-06-01 09:00:00", "2024-06-03 09:00:00"}},
      // A starred day field (even with a step) makes both day fields apply.
      {"0 0 0 1 * */2", "2024-05-01 10:00:00", {"2024-06-01 00:00:00", "2024-08-01 00:00:00"}},
      {"0 0 12 ? * SAT", "2024-05-01 10:00:00", {"2024-05-04 12:00:00", "2024-05-11 12:00:00"}},
      {"0 */15 * * * *", "2024-05-01 13:07:09", {"2024-05-01 13:15:00", "2024-05-01 13:30:00", "2024-05-01 13:45:00", "2024-05-01 14:00:00"}},
      {"0 5/20 * * * *", "2024-05-01 13:07:09", {"2024-05-01 13:25:00", "2024-05-01 13:45:00", "2024-05-01 14:05:00"}},
      {"10-50/20 * * * * *", "2024-05-01 13:07:09", {"2024-05-01 13:07:10", "2024-05-01 13:07:30", "2024-05-01 13:07:50", "2024-05-01 13:08:10"}},
      {"0,30 0 12 * * *", "2024-05-01 13:07:09", {"2024-05-02 12:00:00", "2024-05-02 12:00:30", "2024-05-03 12:00:00"}},
      {"0 0 12 * JAN-mar Sun", "2024-05-01 13:07:09", {"2025-01-05 12:00:00", "2025-01-12 12:00:00"}},
      {"* * * * * *", "2024-05-01 13:07:09", {"2024-05-01 13:07:10", "2024-05-01 13:07:11"}},
      // Strictly after the reference time.
      {"0 30 2 * * *", "2024-05-01 02:30:00", {"2024-05-02 02:30:00"}},
      {"59 59 23 31 12 *", "2024-12-31 23:59:59", {"2025-12-31 23:59:59"}},
      {"0 0 0 31 * *", "2024-05-01 00:00:00", {"2024-05-31 00:00:00", "2024-07-31 00:00:00", "2024-08-31 00:00:00"}},
      {"0 0 0 29 2 *", "2024-05-01 00:00:00", {"2028-02-29 00:00:00"}},
      {"0 0 0 29 2 *", "2029-03-01 00:00:00", {"2032-02-29 00:00:00"}},
      // "L": the month's last day, leap years included, beside listed days.
      {"0 0 2 L * ?", "2024-01-15 00:00:00", {"2024-01-31 02:00:00", "2024-02-29 02:00:00", "2024-03-31 02:00:00", "2024-04-30 02:00:00"}},
      {"0 30 23 1,L 2 ?", "2025-01-15 00:00:00", {"2025-02-01 23:30:00", "2025-02-28 23:30:00", "2026-02-01 23:30:00"}},
      // A seventh field names the years: once on one date, then never again.
      {"0 30 2 15 12 ? 2026", "2026-12-15 01:00:00", {"2026-12-15 02:30:00", "zero"}},
      {"0 30 2 15 12 ? 2026", "2026-12-15 03:00:00", {"zero"}},
      {"0 0 0 1 1 ? 2026-2030/2", "2025-05-01 00:00:00", {"2026-01-01 00:00:00", "2028-01-01 00:00:00", "2030-01-01 00:00:00", "zero"}},
      {"0 0 0 * * * *", "2024-05-01 13:07:09", {"2024-05-02 00:00:00"}},
      // Never matches: zero time.
      {"0 0 0 30 2 *", "2024-05-01 00:00:00", {"zero"}},
      {"@yearly", "2024-05-01 13:07:09", {"2025-01-01 00:00:00", "2026-01-01 00:00:00"}},
      {"@annually", "2024-05-01 13:07:09", {"2025-01-01 00:00:00"}},
      {"@monthly", "2024-05-01 13:07:09", {"2024-06-01 00:00:00", "2024-07-01 00:00:00"}},
      {"@weekly", "2024-05-01 13:07:09", {"2024-05-05 00:00:00", "2024-05-12 00:00:00"}},
      {"@daily", "2024-05-01 13:07:09", {"2024-05-02 00:00:00", "2024-05-03 00:00:00"}},
      {"@midnight", "2024-05-01 13:07:09", {"2024-05-02 00:00:00"}},
      {"@hourly", "2024-05-01 13:07:09", {"2024-05-01 14:00:00", "2024-05-01 15:00:00"}},
      // An interval counts from the previous time, fractions of a second dropped.
      {"@every 90s", "2024-05-01 13:07:09", {"2024-05-01 13:08:39", "2024-05-01 13:10:09"}},
      {"@every 1h30m", "2024-05-01 13:07:09", {"2024-05-01 14:37:09"}},
      {"@every 1.5s", "2024-05-01 13:07:09", {"2024-05-01 13:07:10"}},
      {"@every 1m500ms", "2024-05-01 13:07:09", {"2024-05-01 13:08:09"}},
      {"@every 876000h", "2024-05-01 13:07:09", {"2124-04-07 13:07:09"}},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.expr + " from " + c.from);
    auto schedule = ParseExpression(c.expr);
    // An assertion and not an expectation, because the schedule is dereferenced below; a failure
    // here ends the whole test, so later rows are not tried.
    ASSERT_TRUE(schedule.ok()) << schedule.message();
    TimePoint t = At(c.from);
    for (const std::string& want : c.nexts) {
      // The result becomes the next reference, so one wrong time also shifts the rows after it.
      // "zero" must stay last in a list: another step would start from the zero time.
      t = (*schedule)->Next(t);
      // Text rounds down to whole seconds, so a leftover fraction would not show here; the next
      // test compares exact instants for that.
      EXPECT_EQ(Text(t), want);
    }
  }
}

TEST_F(CronTest, FractionsOfTheReferenceAreDropped) {
  auto every = ParseExpression("@every 90s");
  auto expr = ParseExpression("* * * * * *");
  ASSERT_TRUE(every.ok() && expr.ok());
  // The reference is 13:07:09.9. Ninety seconds on would be 13:08:39.9, but the fraction goes and
  // 13:08:39 is expected; for "* * * * * *" the next whole second, 13:07:10, is only 0.1 s away
  // and still counts as strictly after.
  const TimePoint from = At("2024-05-01 13:07:09") + std::chrono::milliseconds(900);
  EXPECT_EQ((*every)->Next(from), At("2024-05-01 13:08:39"));
  EXPECT_EQ((*expr)->Next(from), At("2024-05-01 13:07:10"));
}

// The clock ends in April 2262: a run that would fall beyond it is no run (zero time), where the
// sum used to overflow.
TEST_F(CronTest, NoRunBeyondTheEndOfTheClock) {
  // Three ways to have no run from February 2262: an interval of 36500 days, a next 1 January that
  // falls in 2263, and a date that exists in no year.
  for (const char* expr : {"@every 876000h", "@yearly", "0 0 0 30 2 *"}) {
    auto schedule = ParseExpression(expr);
    ASSERT_TRUE(schedule.ok()) << schedule.message();
    EXPECT_EQ((*schedule)->Next(At("2262-02-01 00:00:00")), TimePoint{}) << expr;
  }
  // Both sides of the limit. 876000h is 36500 days, 24 days short of the calendar century here:
  // from 2162-01-01 it lands on 2261-12-08, inside the range, and from 2163-01-01 on 2262-12-08,
  // past its end.
  auto every = ParseExpression("@every 876000h");
  ASSERT_TRUE(every.ok());
  EXPECT_NE((*every)->Next(At("2162-01-01 00:00:00")), TimePoint{});
  EXPECT_EQ((*every)->Next(At("2163-01-01 00:00:00")), TimePoint{});
}

// The run times shown after a save: several in a row, fewer when the schedule ends, none (and an
// end to the search) for one that never fires.
TEST_F(CronTest, NextRunsStopWhereTheScheduleStops) {
  const std::vector<NextCase> cases = {
      {"0 30 2 * * ?", "2024-05-01 13:07:09", {"2024-05-02 02:30:00", "2024-05-03 02:30:00", "2024-05-04 02:30:00"}},
      {"0 0 8 1 6 ? 2024", "2024-05-01 13:07:09", {"2024-06-01 08:00:00"}},
      {"0 0 8 1 6 ? 2023", "2024-05-01 13:07:09", {}},
      {"0 30 2 31 2 ?", "2024-05-01 13:07:09", {}},
      {"0 0 0 30 2 *", "2024-05-01 13:07:09", {}},
  };
  for (const auto& c : cases) {
    auto schedule = ParseExpression(c.expr);
    ASSERT_TRUE(schedule.ok()) << c.expr << ": " << schedule.message();
    std::vector<std::string> got;
    // Three are asked for each time, so a list of three shows the count being reached, and a
    // shorter one shows the search stopping without a zero time among the results.
    for (TimePoint t : NextRuns(**schedule, At(c.from), 3)) got.push_back(Text(t));
    EXPECT_EQ(got, c.nexts) << c.expr;
  }
}

// The message is compared whole, so a change of wording in the parser has to be made here too.
struct RejectCase {
  std::string expr;
  std::string message;
};

TEST_F(CronTest, RejectsEverythingElseWithItsMessage) {
  // Some limits show only beside the accepted cases: 876000h passes and one second more does not;
  // month and weekday names may be in either case, but "@DAILY" is refused; a leading space is not
  // trimmed, so " @daily" is counted as one field.
  const std::vector<RejectCase> cases = {
      {"", "Empty cron expression"},
      {"* * * *", "Expected 5 or 6 fields, found 4: * * * *"},
      {"0 0 0 * * * 2024 x", "Expected 5 or 6 fields, found 8: 0 0 0 * * * 2024 x"},
      {"0 0 0 * * * 1969", "Beginning of range (1969) below minimum (1970): 1969"},
      {"0 0 0 * * * 2024-x", "Failed to parse int from x: invalid syntax"},
      {" @daily", "Expected 5 or 6 fields, found 1:  @daily"},
      {"0 0 0 * L *", "Failed to parse int from L: invalid syntax"},
      {"1-2-3 * * * * *", "Too many hyphens: 1-2-3"},
      {"1/2/3 * * * * *", "Too many slashes: 1/2/3"},
      {"0 0 0 0 * *", "Beginning of range (0) below minimum (1): 0"},
      {"60 * * * * *", "End of range (60) above maximum (59): 60"},
      {"0 0 24 * * *", "End of range (24) above maximum (23): 24"},
      {"0 0 0 * 13 *", "End of range (13) above maximum (12): 13"},
      {"0 0 0 * * 7", "End of range (7) above maximum (6): 7"},
      {"0 0 0 * * 5-8", "End of range (8) above maximum (6): 5-8"},
      {"30-10 * * * * *", "Beginning of range (30) beyond end of range (10): 30-10"},
      {"x * * * * *", "Failed to parse int from x: invalid syntax"},
      {"mon * * * * *", "Failed to parse int from mon: invalid syntax"},
      {"0 0 0 * jan-foo *", "Failed to parse int from foo: invalid syntax"},
      {"1,,2 * * * * *", "Failed to parse int from : invalid syntax"},
      {"*-5 * * * * *", "Failed to parse int from *-5: invalid syntax"},
      {"*/jan * * * * *", "Failed to parse int from jan: invalid syntax"},
      {"99999999999999999999 * * * * *", "Failed to parse int from 99999999999999999999: value out of range"},
      {"*/-5 * * * * *", "Negative number (-5) not allowed: -5"},
      {"*/0 * * * * *", "Step of range should be a positive number: */0"},
      {"@weekdays", "Unrecognized descriptor: @weekdays"},
      {"@DAILY", "Unrecognized descriptor: @DAILY"},
      {"@every", "Unrecognized descriptor: @every"},
      {"@every 1d", "Failed to parse duration @every 1d: unknown unit \"d\" in duration \"1d\""},
      {"@every 10", "Failed to parse duration @every 10: missing unit in duration \"10\""},
      {"@every x", "Failed to parse duration @every x: invalid duration \"x\""},
      {"@every  90s", "Failed to parse duration @every  90s: invalid duration \" 90s\""},
      {"@every 500ms", "Interval below one second not allowed: @every 500ms"},
      {"@every -5s", "Interval below one second not allowed: @every -5s"},
      {"@every 0", "Interval below one second not allowed: @every 0"},
      {"@every 2000000h", "Interval above 876000h not allowed: @every 2000000h"},
      {"@every 876000h1s", "Interval above 876000h not allowed: @every 876000h1s"},
      {"@every 2562047h", "Interval above 876000h not allowed: @every 2562047h"},
  };
  for (const RejectCase& c : cases) {
    auto schedule = ParseExpression(c.expr);
    // Stops before the message of an accepted expression is read. The quotes make an empty
    // expression or a leading space visible in the output.
    ASSERT_FALSE(schedule.ok()) << "accepted: \"" << c.expr << "\"";
    EXPECT_EQ(schedule.message(), c.message) << "for \"" << c.expr << "\"";
  }
}

TEST_F(CronTest, RejectionGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  // The parse has to happen between starting and ending the capture, since only what is written in
  // that span is collected.
  EXPECT_FALSE(ParseExpression("61 * * * * *").ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searches instead of comparing the whole text because the logger puts a local time stamp before
  // the message; the newline in the pattern checks that the message ends its line.
  EXPECT_NE(err.find("End of range (61) above maximum (59): 61\n"), std::string::npos) << err;
}

// Around a change of daylight-saving time the schedule keeps to the wall clock: a time the
// clock skips does not fire, a time the clock shows twice fires once.
TEST(CronDaylightSaving, FollowsTheWallClock) {
  // A plain TEST without the fixture, as this zone must be in force and not the fixture's.
  testing::UseTimeZone("Europe/Berlin");
  // Instants are given as UTC seconds because local text cannot tell the two 02:30s of 27 October
  // apart.
  const auto utc = [](long long s) { return TimePoint{std::chrono::seconds(s)}; };
  struct Case {
    std::string expr;
    long long from;
    std::vector<long long> nexts;
  };
  // In the last row 02:30 CEST is followed by 03:00 CET, 5400 s later: the repeated 02:00 and
  // 02:30 do not fire again. In the row before it, the two 02:30 runs are 90000 s apart, a day of
  // 25 hours.
  const std::vector<Case> cases = {
      // 2024-03-31 02:00 CET becomes 03:00 CEST (01:00 UTC).
      {"0 30 2 * * *", 1711792800 /* 03-30 11:00 CET */, {1711931400 /* 04-01 02:30 CEST */}},
      {"0 */15 * * * *", 1711846200 /* 03-31 01:50 CET */, {1711846800 /* 03:00 CEST */, 1711847700}},
      // 2024-10-27 03:00 CEST becomes 02:00 CET (01:00 UTC).
      {"0 30 2 * * *", 1729936800 /* 10-26 12:00 CEST */, {1729989000 /* 10-27 02:30 CEST */, 1730079000 /* 10-28 02:30 CET */}},
      {"0 */30 * * * *", 1729987800 /* 10-27 02:10 CEST */, {1729989000 /* 02:30 CEST */, 1729994400 /* 03:00 CET */}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    auto schedule = ParseExpression(c.expr);
    ASSERT_TRUE(schedule.ok());
    TimePoint t = utc(c.from);
    for (long long want : c.nexts) {
      t = (*schedule)->Next(t);
      // Compares the instants themselves; the local text is only there to make a failure readable.
      EXPECT_EQ(t, utc(want)) << Text(t);
    }
  }
}

}  // namespace
}  // namespace service
