// What the task editor decides without a window: its checks in order with their messages, the
// task form it saves and the defaults of a new task, the script file it loads, the rows of its
// database list, its notification receivers, its destination rows, choices and changes, and a
// backup task's "自动删除" choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/schedule.h"
#include "internal/operations/mcservice/taskkinds.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/retention.h"
#include "internal/store/task.h"

namespace mcservice {

// What the "高级" page edits, in stored values (the form adds one to the notification codes).
struct TaskAdvanced {
  int timeout = 0;            // seconds, 0 = none
  int retry_times = 1;        // 0 to 10
  int retry_interval = 1000;  // seconds between attempts, 0 to 3600
  bool multi = false;         // overlapping runs allowed
  int notify_when = 0;        // 0 never, 1 on failure, 2 always, 3 when the output holds the keyword
  int notify_how = 0;         // 1 mail, 2 Slack, 3 webhook; 0 none chosen yet
  std::vector<int64_t> receivers;
  std::string keyword;
};
inline constexpr int kMaxTimeout = 86400;
inline constexpr int kNotifyNever = 0, kNotifyOnKeyword = 3;
inline constexpr int kNotifyMail = 1, kNotifySlack = 2, kNotifyWebhook = 3;

// The advanced values of a stored task (receiver ids that are not numbers are dropped).
TaskAdvanced AdvancedOf(const models::Task& task);

// A backup task's "自动删除" choice (CbKeep's index) and the numbers of "本任务单独设置".
inline constexpr int kKeepGlobal = 0, kKeepOff = 1, kKeepOwn = 2;
struct TaskKeep {
  int choice = kKeepGlobal;
  models::RetentionPolicy own;
};

// The task's own policy the choice stands for: none for the global policy, all zero (deletes
// nothing) for "本任务不自动删除".
std::optional<models::RetentionPolicy> KeepOverride(const TaskKeep& keep);

// What the editor shows: the stored choice, with the global policy's numbers as the start of
// "单独设置" when the task has no numbers of its own, and the first item's text
// "使用全局策略（<summary>）".
struct KeepShown {
  TaskKeep keep;
  std::string global_item;
};
KeepShown ShowKeep(const std::optional<models::RetentionPolicy>& own, const models::RetentionPolicy& global);
// The same read from the store; task_id 0 (a new task) starts on the global policy. The error is
// "读取自动删除设置失败：" and the service layer's message.
utils::Result<KeepShown> ReadTaskKeep(int64_t task_id);
// What "单独设置" keeps, in the words of the "自动删除" page; empty for the other choices.
std::string KeepSummary(const TaskKeep& keep);
// The editor's text for a choice the store did not keep: "保存自动删除设置失败：" and the service
// layer's message, of the same kind.
utils::Status KeepNotSaved(const utils::Status& failed);

// Everything the editor collects, as the user left it.
struct TaskEdit {
  int64_t id = 0;  // 0 for a new task
  std::string name;
  int exe_type = 0;         // CBExEType index: 1 backup, 2 SQL script, kEditHttp, kEditRemote
  int instance_index = 0;   // CBShiLi index, 0 = "请选择"
  int64_t instance_id = 0;  // its item data
  int selection = 0;        // CBbakdatabase index
  std::vector<std::string> ticked;  // names of ticked rows of ListView1, in list order
  std::string sql;
  TaskRequest request;  // HTTP and remote tasks
  // The schedule chosen, or nullopt to keep kept_spec and kept_date_type (an expression the
  // editor cannot read, left as it was).
  std::optional<ScheduleChoice> schedule;
  std::string kept_spec;
  int kept_date_type = 0;
  TaskAdvanced advanced;
  // A backup task's retention choice; nullopt leaves the stored one (another kind of task, or a
  // choice that could not be read).
  std::optional<TaskKeep> keep;
  // A backup task's restore test ("还原校验"); nullopt leaves the stored one.
  std::optional<models::RestoreTestPlan> restore_test;
};

// The first failing check's message, in the order the user sees them: "任务名称不能为空！",
// "请选择执行模式！", "请选择实例！" (backup and script tasks), an HTTP or remote task's fields, then the
// schedule's (one that is refused, never runs, or whose one date has passed), a backup's
// "请选择要备份的数据库！", the time-out's, the notification's and the
// retention choice's ("单独设置" that keeps nothing, or a number beyond its limit).
std::optional<std::string> CheckTaskEdit(const TaskEdit& edit);

// The form to save for an edit that passed CheckTaskEdit.
TaskForm MakeTaskForm(const TaskEdit& edit);

// What SaveTask stores for an edit that passed CheckTaskEdit: its form and, for a backup task
// whose choice was read, its retention.
TaskSave MakeTaskSave(const TaskEdit& edit);
// The editor's text when SaveTask stored nothing: a check's refusal, or "保存任务失败：" and the
// service layer's message.
std::string TaskNotSavedText(const TaskSaveOutcome& outcome);

// A script file's text for the memo: refused with a message when it cannot be read, is over
// 10 MiB, or is not UTF-8 text.
inline constexpr uintmax_t kMaxScriptBytes = uintmax_t{10} << 20;
utils::Result<std::string> LoadScriptFile(const std::string& path);

// One row of ListView1.
struct DatabaseRow {
  DatabaseInfo info;
  bool ticked = false;  // mode 3: the name is among the stored ones (exact comparison)
};
// The rows for a selection mode (none for 0); the catalogue's error with the instance's name.
utils::Result<std::vector<DatabaseRow>> DatabaseRows(int64_t instance_id, int mode,
                                                     const std::vector<std::string>& stored);

// Whom a notification can go to: stored mail users (mail) or Slack channels (Slack); webhook has
// no receivers.
struct Receiver {
  int64_t id = 0;
  std::string text;
};
std::vector<Receiver> NotifyReceivers(int how);

// A destination kind's entries for the picker: "name (network path | address | space name)".
struct DestinationChoice {
  int64_t id = 0;
  std::string text;
};
std::vector<DestinationChoice> DestinationChoices(int kind);

// One row of ListViewControlCenter.
struct DestinationRow {
  int64_t link_id = 0;
  std::string kind;    // "共享网络", "Ftp", "七牛云"
  std::string name;    // empty with detail when the entry cannot be read
  std::string detail;
};
// The task's links as rows; a link of an unknown kind ends the list.
std::vector<DestinationRow> DestinationRows(int64_t task_id);

// Links the entry to the task: the new link's id, or the service layer's error followed by
// ",保存失败".
utils::Result<int64_t> AddDestination(int64_t task_id, int kind, int64_t entry_id);

}  // namespace mcservice
