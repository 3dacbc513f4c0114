/*
 * Checks the rule texts, the stored rules and alert times, the last successful runs and an edit of
 * the mail server setting. The parsing test needs no store; the others run on the store fixture
 * and use RawOne to look at rows beneath the functions under test.
 */
#include "internal/store/overdue.h"

#include <gtest/gtest.h>

#include "internal/store/settings.h"
#include "internal/store/task_log.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

using OverdueTest = testsupport::StoreTest;

TEST(OverdueRuleTest, TextsRoundTripAndOthersAreRefused) {
  // 8784 is the largest value allowed, 24 * 366; 8785 below is the first one refused.
  for (const std::string t : {"off", "auto", "1", "24", "8784"}) {
    auto rule = ParseOverdueRule(t);
    ASSERT_TRUE(rule.ok()) << t;
    EXPECT_EQ(OverdueRuleText(*rule), t);
  }
  // "0" and "-3" are whole numbers that fail the range, while "24h" and "1.5" fail because text is
  // left over after the digits.
  for (const std::string t : {"", "0", "-3", "8785", "24h", "1.5", "on", " 2x"})
    EXPECT_FALSE(ParseOverdueRule(t).ok()) << t;
}

TEST_F(OverdueTest, GlobalRuleAndTaskOverridesAreStoredAndCleared) {
  auto none = ReadOverdueSettings();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->global.kind, OverdueRule::Kind::kOff);

  ASSERT_TRUE(WriteOverdueRule(0, "24").ok());
  ASSERT_TRUE(WriteOverdueRule(0, "auto").ok());
  ASSERT_TRUE(WriteOverdueRule(7, "off").ok());
  ASSERT_TRUE(WriteOverdueRule(8, "6").ok());
  // The refused text must leave the earlier 6 hours in place, which the check of task 8 below
  // confirms.
  EXPECT_FALSE(WriteOverdueRule(8, "soon").ok());
  // The three rows are the global rule and tasks 7 and 8; the second global write adds none.
  EXPECT_EQ(RawOne("SELECT count(*) FROM setting WHERE code = 'overdue'"), "3") << "a rewrite replaces the row";

  auto s = ReadOverdueSettings();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->global.kind, OverdueRule::Kind::kAuto);
  EXPECT_EQ(s->For(7).kind, OverdueRule::Kind::kOff);
  EXPECT_EQ(s->For(8).hours, 6);
  // Task 9 has no row of its own, so it gets the global auto.
  EXPECT_EQ(s->For(9).kind, OverdueRule::Kind::kAuto);

  // Unlike "off", which stays as an override, an empty text deletes the row and task 8 follows the
  // global rule again.
  ASSERT_TRUE(WriteOverdueRule(8, "").ok());
  s = ReadOverdueSettings();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->For(8).kind, OverdueRule::Kind::kAuto);
}

TEST_F(OverdueTest, AlertTimesAndLastSuccessesAreReadBack) {
  ASSERT_TRUE(WriteOverdueAlert(3, "2026-12-01 10:00:00").ok());
  ASSERT_TRUE(WriteOverdueAlert(3, "2026-12-02 10:00:00").ok());
  ASSERT_TRUE(WriteOverdueAlert(4, "2026-12-03 10:00:00").ok());
  ASSERT_TRUE(WriteOverdueAlert(4, "").ok());
  auto alerts = ReadOverdueAlerts();
  ASSERT_TRUE(alerts.ok());
  EXPECT_EQ(*alerts, (std::map<int64_t, std::string>{{3, "2026-12-02 10:00:00"}}));

  // Task 1's newest run has status 0 and is passed over. Of its two runs with status 2, December 1
  // must win although November 30 is inserted later. Task 2 has no successful run and so no entry.
  for (const auto& [task, start, status] : std::vector<std::tuple<int64_t, std::string, int>>{
           {1, "2026-12-01 01:00:00", 2}, {1, "2026-12-02 01:00:00", 0}, {1, "2026-11-30 01:00:00", 2},
           {2, "2026-12-02 01:00:00", 0}}) {
    TaskLog log;
    log.TaskId = task;
    log.StartTime = start;
    log.EndTime = start;
    log.Status = status;
    ASSERT_TRUE(log.Create().ok());
  }
  auto ok = LastSuccessfulRuns();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::map<int64_t, std::string>{{1, "2026-12-01 01:00:00"}}));
}

TEST_F(OverdueTest, MailServerEditKeepsThePasswordAndOtherMembers) {
  Setting row;
  row.Code = "mail";
  row.Key = "server";
  row.Value = R"({"host":"old","port":25,"user":"u","password":"first","template":"T"})";
  ASSERT_TRUE(row.Create().ok());
  // An empty password means "keep the stored one". The template is no argument of the call and
  // must survive the rewrite of the JSON value.
  ASSERT_TRUE(Setting::UpdateMailServer("smtp.example", 587, "bot", "").ok());
  Mail mail;
  ASSERT_TRUE(Setting::MailSettings(&mail).ok());
  EXPECT_EQ(mail.Host, "smtp.example");
  EXPECT_EQ(mail.Port, 587);
  EXPECT_EQ(mail.User, "bot");
  EXPECT_EQ(mail.Password, "first");
  EXPECT_EQ(mail.Template, "T");

  ASSERT_TRUE(Setting::UpdateMailServer("smtp.example", 465, "bot", "second").ok());
  ASSERT_TRUE(Setting::MailSettings(&mail).ok());
  EXPECT_EQ(mail.Password, "second");
  // MailSettings gives the password back, yet the stored value must not contain it as plain text.
  const std::string raw = RawOne("SELECT value FROM setting WHERE key = 'server'");
  EXPECT_EQ(raw.find("second"), std::string::npos) << raw;
  EXPECT_EQ(RawOne("SELECT count(*) FROM setting WHERE key = 'server'"), "1");
}

}  // namespace
}  // namespace models
