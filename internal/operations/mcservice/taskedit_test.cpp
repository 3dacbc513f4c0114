/*
 * Checks the editor's decisions without a window. Tables of small changes to one valid edit pin
 * down the order and wording of the refusals, and the form tests fix the exact codes that are
 * sent. The retention tests follow a choice first through the pure conversions and then through a
 * real store, where each save replaces the one before it. Script loading is tried on files written
 * to a temporary directory.
 */
#include "internal/operations/mcservice/taskedit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/base/utils/format.h"
#include "internal/operations/mcservice/retention.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

// A daily backup that passes every check, so a table row needs to change only what it is about and
// a refusal can be traced to that change.
TaskEdit Valid() {
  TaskEdit e;
  e.name = "nightly";
  e.exe_type = 1;
  e.instance_index = 1;
  e.instance_id = 7;
  e.selection = 1;
  e.schedule = ScheduleChoice{};
  return e;
}

struct CheckCase {
  const char* what;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*change)(TaskEdit&);
  const char* message;  // nullptr: passes
};

// The first failing check wins, in the order the user reads the dialog.
TEST(TaskEditCheck, OrderAndMessages) {
  // Several rows break more than one rule at once; the expected message then shows which check
  // comes first. The name row, for instance, also lacks a kind and an instance.
  const std::vector<CheckCase> cases = {
      {"valid", [](TaskEdit&) {}, nullptr},
      {"blank name before everything", [](TaskEdit& e) { e.name = " \t "; e.exe_type = 0; e.instance_index = 0; }, "任务名称不能为空！"},
      {"no execution type before no instance", [](TaskEdit& e) { e.exe_type = 0; e.instance_index = 0; }, "请选择执行模式！"},
      {"no instance", [](TaskEdit& e) { e.instance_index = 0; }, "请选择实例！"},
      {"no databases chosen", [](TaskEdit& e) { e.selection = 0; }, "请选择要备份的数据库！"},
      {"chosen databases, none ticked", [](TaskEdit& e) { e.selection = 3; }, "请选择要备份的数据库！"},
      {"a script task needs no databases", [](TaskEdit& e) { e.exe_type = 2; e.selection = 0; }, nullptr},
      {"weekly without a day", [](TaskEdit& e) { e.schedule->kind = kWeekly; }, "每星期至少要选一天！"},
      {"the 31st of February", [](TaskEdit& e) {
         e.schedule->kind = kMonthly;
         // Both arrays count from 0: index 30 is the 31st and index 1 is February, a date that no
         // year has.
         e.schedule->days[30] = true;
         e.schedule->months[1] = true;
       }, "这个计划永远不会执行"},
      {"a one-off date in the past", [](TaskEdit& e) {
         // 1 March 2020 is a real date, so it is refused for being past and not for being
         // impossible.
         e.schedule->kind = kOnce;
         e.schedule->year = 2020;
         e.schedule->month = 3;
         e.schedule->day = 1;
       }, "执行时间已经过去，这个计划不会再执行"},
      {"unread expression kept", [](TaskEdit& e) { e.schedule.reset(); e.kept_spec = "0 */5 * * * *"; }, nullptr},
      {"time-out", [](TaskEdit& e) { e.advanced.timeout = 86401; }, "超时时间必须在 0 到 86400 秒之间！"},
      {"mail without receivers", [](TaskEdit& e) { e.advanced.notify_when = 1; e.advanced.notify_how = kNotifyMail; }, "请选择通知接收人！"},
      {"webhook needs none", [](TaskEdit& e) { e.advanced.notify_when = 2; e.advanced.notify_how = kNotifyWebhook; }, nullptr},
      {"no channel", [](TaskEdit& e) { e.advanced.notify_when = 2; }, "请选择通知方式！"},
      {"keyword missing", [](TaskEdit& e) { e.advanced.notify_when = 3; e.advanced.notify_how = kNotifySlack; e.advanced.receivers = {2}; }, "请填写通知关键字！"},
      {"own policy", [](TaskEdit& e) { e.keep = TaskKeep{kKeepOwn, {0, 0, 7, 4, 0}}; }, nullptr},
      {"own policy keeping nothing", [](TaskEdit& e) { e.keep = TaskKeep{kKeepOwn, {}}; }, "请至少设置一项保留规则，或选择“本任务不自动删除”！"},
      {"own policy beyond a limit", [](TaskEdit& e) { e.keep = TaskKeep{kKeepOwn, {kMaxKeepLast + 1, 0, 0, 0, 0}}; }, "保留最近份数必须在0到10000之间，不是10001"},
      {"own policy negative", [](TaskEdit& e) { e.keep = TaskKeep{kKeepOwn, {0, 0, 0, 0, -1}}; }, "每月保留必须在0到1000之间，不是-1"},
      {"numbers of an unchosen own policy", [](TaskEdit& e) { e.keep = TaskKeep{kKeepGlobal, {-1, 0, 0, 0, 0}}; }, nullptr},
      {"no deletion", [](TaskEdit& e) { e.keep = TaskKeep{kKeepOff, {}}; }, nullptr},
      {"retention of a script task", [](TaskEdit& e) { e.exe_type = 2; e.keep = TaskKeep{kKeepOwn, {}}; }, nullptr},
      {"notification before retention", [](TaskEdit& e) { e.advanced.notify_when = 2; e.keep = TaskKeep{kKeepOwn, {}}; }, "请选择通知方式！"},
  };
  for (const auto& tc : cases) {
    // A fresh edit for each row, so changes do not pile up.
    TaskEdit e = Valid();
    tc.change(e);
    const auto got = CheckTaskEdit(e);
    if (tc.message == nullptr) {
      EXPECT_FALSE(got.has_value()) << tc.what << ": " << *got;
    } else {
      // The "(passed)" text makes a missing refusal readable in the failure output.
      EXPECT_EQ(got.value_or("(passed)"), tc.message) << tc.what;
    }
  }
}

// A new task saved without touching "高级" carries the fixed values the editor always sent.
TEST(TaskEditForm, DefaultsAndSelection) {
  TaskEdit e = Valid();
  e.name = "  nightly  ";
  e.selection = 3;
  // Deliberately not in alphabetical order: the form must keep the order of the list.
  e.ticked = {"b", "a"};
  const TaskForm f = MakeTaskForm(e);
  EXPECT_EQ(f.Name, "nightly");
  // A default ScheduleChoice means every day at midnight.
  EXPECT_EQ(f.Spec, "0 00 00 1/1 * ?");
  EXPECT_EQ(f.DateType, kEveryDays);
  EXPECT_EQ(f.Protocol, 1);
  EXPECT_EQ(f.TaskType, 1);
  EXPECT_EQ(f.DhostId, 7);
  EXPECT_EQ(f.BakData.DBType, 3);
  EXPECT_EQ(f.BakData.DBnames, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(f.Level, 1);
  EXPECT_EQ(f.Timeout, 0);
  // Off is sent as 5, not as 0 or false.
  EXPECT_EQ(f.Multi, 5);
  EXPECT_EQ(f.RetryTimes, 1);
  EXPECT_EQ(f.RetryInterval, 1000);
  // "Never" is 0 in the editor and is sent as 1; the method, not chosen yet, likewise goes from 0
  // to 1.
  EXPECT_EQ(f.NotifyStatus, 1);
  EXPECT_EQ(f.NotifyType, 1);
  EXPECT_EQ(f.NotifyReceiverId, "");

  // The two names are still ticked in the edit, so an empty list shows that they are dropped
  // outside the listed mode.
  e.selection = 2;
  EXPECT_TRUE(MakeTaskForm(e).BakData.DBnames.empty());
  e.exe_type = 2;
  EXPECT_EQ(MakeTaskForm(e).Protocol, 2);

  // Without a schedule the kept expression and its date type go out as they are, including a form
  // the editor cannot read.
  e.schedule.reset();
  e.kept_spec = "0 */5 * * * *";
  e.kept_date_type = 3;
  EXPECT_EQ(MakeTaskForm(e).Spec, "0 */5 * * * *");
  EXPECT_EQ(MakeTaskForm(e).DateType, 3);

  // In member order: time-out 30, 3 retries, 60 seconds between them, overlap allowed, notify on
  // failure by mail, receivers 4 and 9, no keyword.
  e.advanced = {30, 3, 60, true, 1, kNotifyMail, {4, 9}, ""};
  const TaskForm g = MakeTaskForm(e);
  EXPECT_EQ(g.Multi, 1);
  // On failure (1) and mail (1) are both raised by one.
  EXPECT_EQ(g.NotifyStatus, 2);
  EXPECT_EQ(g.NotifyType, 2);
  EXPECT_EQ(g.NotifyReceiverId, "4,9");

  models::Task stored;
  stored.Timeout = 30;
  stored.RetryTimes = 3;
  stored.RetryInterval = 60;
  stored.Multi = 1;
  // Stored codes are the editor's own, without the added one, so 1 here matches the 2 expected
  // from the form above.
  stored.NotifyStatus = 1;
  stored.NotifyType = 1;
  stored.NotifyReceiverId = "4,9";
  EXPECT_EQ(AdvancedOf(stored).receivers, (std::vector<int64_t>{4, 9}));
  EXPECT_TRUE(AdvancedOf(stored).multi);
}

// One stored override with the choice and numbers the editor must show for it.
struct KeepCase {
  const char* what;
  std::optional<models::RetentionPolicy> stored;
  int choice;
  models::RetentionPolicy numbers;  // shown in the spin boxes
};

// The stored override shown as a choice, and the choice saved as the same override.
TEST(TaskEditKeep, StoredOverrideIsShownAndSavedBack) {
  const models::RetentionPolicy global{3, 0, 7, 4, 12};
  const std::vector<KeepCase> cases = {
      {"no own policy", std::nullopt, kKeepGlobal, global},
      {"own policy keeping nothing", models::RetentionPolicy{}, kKeepOff, global},
      {"own policy", models::RetentionPolicy{10, 30, 0, 0, 0}, kKeepOwn, {10, 30, 0, 0, 0}},
      {"own GFS only", models::RetentionPolicy{0, 0, 0, 0, 6}, kKeepOwn, {0, 0, 0, 0, 6}},
  };
  for (const auto& tc : cases) {
    const KeepShown shown = ShowKeep(tc.stored, global);
    // Shown and converted back, the policy must equal the stored one. The all-zero row is the
    // delicate one: the editor shows the global numbers there, yet the choice must still turn into
    // zeros and not into those numbers.
    EXPECT_EQ(shown.keep.choice, tc.choice) << tc.what;
    EXPECT_EQ(shown.keep.own, tc.numbers) << tc.what;
    EXPECT_EQ(KeepOverride(shown.keep), tc.stored) << tc.what;
    EXPECT_EQ(shown.global_item, "使用全局策略（保留最近 3 份；每日 7 份、每周 4 份、每月 12 份，其余删除）") << tc.what;
  }
  EXPECT_EQ(ShowKeep(std::nullopt, {}).global_item, "使用全局策略（不自动删除：保留全部备份）");
  // The numbers are the same in all three calls; only the own choice puts them into words.
  EXPECT_EQ(KeepSummary({kKeepOwn, {0, 14, 0, 0, 0}}), "保留最近 14 天内的全部备份，其余删除");
  EXPECT_EQ(KeepSummary({kKeepGlobal, {0, 14, 0, 0, 0}}), "");
  EXPECT_EQ(KeepSummary({kKeepOff, {0, 14, 0, 0, 0}}), "");
}

// A choice saved alone, as SaveTask saves it after the task, in the words the editor shows.
utils::Status SaveTaskKeep(int64_t task_id, const TaskKeep& keep) {
  // KeepNotSaved lets a success through, so the tests can use this for saves that work and saves
  // that are refused.
  return KeepNotSaved(SaveTaskRetention(task_id, KeepOverride(keep)));
}

class TaskKeepStoreTest : public testsupport::StoreTest {
 protected:
  // Creates the smallest backup task that can carry a policy; 0 is returned if the store refuses
  // it.
  int64_t NewTask() {
    models::Task t;
    t.Name = "nightly";
    t.Protocol = models::TaskDataBase;
    t.TaskType = models::TaskExeBackup;
    auto id = t.Create();
    EXPECT_TRUE(id.ok()) << id.message();
    return id.ok() ? *id : 0;
  }
};

// The choice goes through the store: own numbers, then no deletion, then back to the global
// policy, each read back as the editor shows it.
TEST_F(TaskKeepStoreTest, ChoiceIsStoredAndReadBack) {
  ASSERT_TRUE(models::Retention::SetGlobal({5, 0, 0, 0, 0}).ok());
  const int64_t id = NewTask();
  // Id 0 is a new task: no task is looked up, only the global policy.
  auto fresh = ReadTaskKeep(0);
  ASSERT_TRUE(fresh.ok()) << fresh.message();
  EXPECT_EQ(fresh->keep.choice, kKeepGlobal);
  EXPECT_EQ(fresh->global_item, "使用全局策略（保留最近 5 份，其余删除）");

  // The second choice still carries numbers, which must not reach the store: turning deletion off
  // is saved as all zeros.
  const std::vector<TaskKeep> saved = {{kKeepOwn, {0, 30, 7, 4, 12}}, {kKeepOff, {0, 30, 7, 4, 12}}, {kKeepGlobal, {}}};
  const std::vector<std::optional<models::RetentionPolicy>> stored = {
      models::RetentionPolicy{0, 30, 7, 4, 12}, models::RetentionPolicy{}, std::nullopt};
  // The order matters: the last save has to remove the policy the earlier ones stored, which reads
  // back as nullopt.
  for (size_t i = 0; i < saved.size(); ++i) {
    ASSERT_TRUE(SaveTaskKeep(id, saved[i]).ok()) << i;
    auto own = models::Retention::OfTask(id);
    ASSERT_TRUE(own.ok()) << own.message();
    EXPECT_EQ(*own, stored[i]) << i;
    auto read = ReadTaskKeep(id);
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_EQ(read->keep.choice, saved[i].choice) << i;
  }
  // With the task's own policy gone, the global one set at the start applies again.
  auto in_force = models::Retention::ForTask(id);
  ASSERT_TRUE(in_force.ok());
  EXPECT_EQ(*in_force, (models::RetentionPolicy{5, 0, 0, 0, 0}));

  // An id this test never created; saving and reading each put their own prefix before the same
  // reason.
  const auto refused = SaveTaskKeep(id + 100, {kKeepOff, {}});
  EXPECT_EQ(refused.message(), utils::Sprintf("保存自动删除设置失败：任务 %d 不存在", id + 100));
  EXPECT_EQ(ReadTaskKeep(id + 100).message(), utils::Sprintf("读取自动删除设置失败：任务 %d 不存在", id + 100));
  // One day beyond the limit of 36500. The service layer refuses it, although CheckTaskEdit was
  // not run.
  EXPECT_EQ(SaveTaskKeep(id, {kKeepOwn, {0, kMaxKeepDays + 1, 0, 0, 0}}).message(),
            "保存自动删除设置失败：保留天数必须在0到36500之间，不是36501");
}

struct ScriptCase {
  const char* what;
  std::string content;
  bool ok;
  const char* message_part;
};

TEST(TaskEditScript, LoadsTextOnly) {
  // The process id keeps test runs that happen side by side out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("script_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The NUL row passes its length, 10, because a string built from the bare literal would end
  // before the NUL. In the cut sequence, 0xE5 asks for two continuation bytes but gets 0xA4 and
  // then a quote. The last two rows sit on either side of the size limit.
  const std::vector<ScriptCase> cases = {
      {"utf8", "SELECT '备份';\n", true, ""},
      {"empty", "", true, ""},
      {"NUL byte", std::string("SELECT 1;\0", 10), false, "不是文本文件"},
      {"latin-1", "SELECT '\xe9';", false, "不是文本文件"},
      {"cut sequence", "SELECT '\xe5\xa4';", false, "不是文本文件"},
      {"over 10 MiB", std::string(kMaxScriptBytes + 1, 'x'), false, "超过 10 MiB"},
      {"exactly 10 MiB", std::string(kMaxScriptBytes, 'x'), true, ""},
  };
  for (const auto& tc : cases) {
    const auto path = (dir / "s.sql").string();
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before it is loaded.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << tc.content;
    auto got = LoadScriptFile(path);
    EXPECT_EQ(got.ok(), tc.ok) << tc.what;
    if (tc.ok && got.ok()) {
      EXPECT_EQ(*got, tc.content) << tc.what;
    }
    // A wrong outcome is already reported above; the text is compared only when there is an error
    // to read it from.
    if (!tc.ok && !got.ok()) {
      EXPECT_NE(got.message().find(tc.message_part), std::string::npos) << got.message();
    }
  }
  auto missing = LoadScriptFile((dir / "none.sql").string());
  ASSERT_FALSE(missing.ok());
  // Only the start is compared, since the rest is the system's own error text.
  EXPECT_EQ(missing.message().rfind("无法读取脚本文件 " + (dir / "none.sql").string(), 0), 0u) << missing.message();
  // A directory exists but is no script, and must give an error instead of empty text.
  EXPECT_FALSE(LoadScriptFile(dir.string()).ok());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mcservice
