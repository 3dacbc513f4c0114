/*
 * Converts the restore test setting of a backup task between text and plan, checks it, and words
 * the test reports. ParseRestoreTestSpec and RestoreTestSpecText are counterparts and share the
 * weekday table, so a change to the text form has to be made in both. Parsing covers kind, day and
 * time; CheckRestoreTest judges the whole plan, including the scratch pattern and target instance.
 * Loading and saving go straight to the store and do not run that check themselves.
 */
#include "internal/operations/mcservice/restoretests.h"

#include <array>
#include <cctype>

#include "internal/base/utils/format.h"
#include "internal/connections/database/database.h"
#include "internal/store/task.h"

namespace mcservice {
namespace {

// Sunday is 0, as cron counts.
constexpr std::array<const char*, 7> kWeekdays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Reads exactly two digits at the position and accepts values from 0 to max. The length test comes
// first so that neither index runs past the end, and the casts are there because isdigit is
// undefined for negative char values.
bool TwoDigits(const std::string& text, size_t at, int max, int* value) {
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1])))
    return false;
  *value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return *value <= max;
}

// "HH:MM" with both parts in range.
bool ValidTime(const std::string& time) {
  int hour = 0, minute = 0;
  // "04:00" passes, while "4:00" fails on its length and "24:00" on the hour. The fixed length
  // also rules out trailing text.
  return time.size() == 5 && TwoDigits(time, 0, 23, &hour) && time[2] == ':' && TwoDigits(time, 3, 59, &minute);
}

}  // namespace

// A day outside 0 to 6 gives "?" instead of reading past the table.
std::string WeekdayName(int64_t day) { return day >= 0 && day < 7 ? kWeekdays[static_cast<size_t>(day)] : "?"; }

utils::Result<models::RestoreTestPlan> ParseRestoreTestSpec(const std::string& spec) {
  const auto bad = [&] {
    return utils::Status::Invalid(utils::Sprintf("the restore test is %s, not \"%s\"", kRestoreTestSpecUsage, spec));
  };
  models::RestoreTestPlan plan;
  // A plan left at its defaults stands for "off".
  if (spec == "off") return plan;
  if (spec == "after") {
    plan.Kind = models::RestoreTestAfterBackup;
    return plan;
  }
  const size_t colon = spec.find(':');
  const size_t at = spec.find('@');
  // The first colon must come before the @; the one inside the time is not looked at here. For
  // "weekly:mon@04:00" the colon is at 6 and the @ at 10, so the day is the three characters from
  // 7 and the time starts at 11.
  if (colon == std::string::npos || at == std::string::npos || at < colon) return bad();
  const std::string kind = spec.substr(0, colon);
  const std::string day = spec.substr(colon + 1, at - colon - 1);
  plan.Time = spec.substr(at + 1);
  if (!ValidTime(plan.Time)) return bad();
  if (kind == "weekly") {
    plan.Kind = models::RestoreTestWeekly;
    for (size_t i = 0; i < kWeekdays.size(); ++i) {
      if (day == kWeekdays[i]) {
        plan.Day = static_cast<int64_t>(i);
        return plan;
      }
    }
    return bad();
  }
  if (kind == "monthly") {
    plan.Kind = models::RestoreTestMonthly;
    // Digits only and at most two of them, so stoll can neither throw nor accept a sign.
    if (day.empty() || day.size() > 2 || day.find_first_not_of("0123456789") != std::string::npos) return bad();
    plan.Day = std::stoll(day);
    if (plan.Day < 1 || plan.Day > 31) return bad();
    return plan;
  }
  return bad();
}

std::string RestoreTestSpecText(const models::RestoreTestPlan& plan) {
  switch (plan.Kind) {
    case models::RestoreTestAfterBackup: return "after";
    case models::RestoreTestWeekly: return "weekly:" + WeekdayName(plan.Day) + "@" + plan.Time;
    case models::RestoreTestMonthly: return utils::Sprintf("monthly:%d@%s", plan.Day, plan.Time);
  }
  return "off";
}

// The first failed check gives the message. A test that is off is accepted before the others, so
// its leftover fields and the task's protocol do not matter.
std::optional<std::string> CheckRestoreTest(const models::RestoreTestPlan& plan, int protocol, int64_t task_instance) {
  if (plan.Kind == models::RestoreTestOff) return std::nullopt;
  if (protocol != models::TaskDataBase) return "只有数据库备份任务可以设置还原校验";
  if (plan.Kind == models::RestoreTestWeekly && (plan.Day < 0 || plan.Day > 6)) return "还原校验的星期无效";
  if (plan.Kind == models::RestoreTestMonthly && (plan.Day < 1 || plan.Day > 31)) return "还原校验的日期须为每月 1 到 31 日";
  // A test run after each backup has no time of its own, so the time is checked for the weekly and
  // monthly kinds alone.
  if ((plan.Kind == models::RestoreTestWeekly || plan.Kind == models::RestoreTestMonthly) && !ValidTime(plan.Time))
    return "还原校验的时间须为 HH:MM";
  if (plan.ScratchPattern.find(models::kDatabasePlaceholder) == std::string::npos)
    return "临时数据库名称须含 <database>，每个数据库才有自己的临时数据库";
  // A target of 0, or one equal to the task's own instance, needs no lookup.
  if (plan.InstanceId > 0 && plan.InstanceId != task_instance) {
    auto target = routers::database::LoadInstance(plan.InstanceId);
    if (!target.ok()) return utils::Sprintf("还原校验的目标实例 %d 不存在", plan.InstanceId);
    auto own = routers::database::LoadInstance(task_instance);
    if (own.ok() && own->Databasetype != target->Databasetype) return "还原校验的目标实例须与任务的实例同一类型";
  }
  return std::nullopt;
}

utils::Result<models::RestoreTestPlan> TaskRestoreTest(int64_t task_id) { return models::FindRestoreTestPlan(task_id); }

utils::Status SaveTaskRestoreTest(models::RestoreTestPlan plan) {
  // The plan is taken by value, so filling in the default pattern leaves the caller's plan as it
  // was.
  if (plan.ScratchPattern.empty()) plan.ScratchPattern = models::kDefaultScratchPattern;
  return models::SaveRestoreTestPlan(&plan);
}

std::string RestoreTestResultText(int64_t result) {
  switch (result) {
    case models::RestoreTestPassed: return "通过";
    case models::RestoreTestFailed: return "失败";
  }
  // Any result other than passed or failed reads as still running.
  return "进行中";
}

utils::Result<std::vector<models::RestoreTest>> RestoreTestReports(const models::RestoreTestFilter& filter) {
  return models::ListRestoreTests(filter);
}

std::string RestoreTestReportText(const models::RestoreTest& test) {
  // A negative row count is shown as "-", which keeps it apart from a table with 0 rows.
  const auto rows = [](int64_t n) { return n < 0 ? std::string("-") : std::to_string(n); };
  std::string text = utils::Sprintf("还原校验 %d：%s，%s，备份 %d，数据库 %s，副本 %s，临时数据库 %s，用时 %d 秒\n", test.Id,
                                    RestoreTestResultText(test.Result), test.StartTime, test.BackupId, test.Database,
                                    test.Place, test.Scratch, test.Seconds);
  for (const models::TestedTable& t : test.Tables) {
    text += utils::Sprintf("  表 %s：备份时 %s 行，还原后 %s 行，检查 %s\n", t.TableName, rows(t.Expected), rows(t.Found),
                           t.CheckResult);
  }
  if (!test.Message.empty()) text += "  原因：" + test.Message + "\n";
  return text;
}

}  // namespace mcservice
