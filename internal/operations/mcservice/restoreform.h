// What the backup-file page and the restore dialog decide without a window: the catalogue's rows
// and filters, the backups a run made, the dialog's choices and defaults, its checks and the order
// sent to the engine, and what is said when a restore ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"
#include "internal/clients/ctlchan/restore_call.h"
#include "internal/operations/mcservice/said.h"
#include "internal/store/catalogue.h"

namespace mcservice {

// A copy's place as the console names it: "本地", "Ftp：<name>", "共享网络：<name>", "七牛云：<name>";
// a destination no longer stored keeps its place ("Ftp：ftp:3").
std::string PlaceText(const std::string& place);

// One backup on the page.
struct BackupRow {
  int64_t id = 0;
  std::string time;      // the run's scheduled time
  std::string task;      // the task's name; "任务<id>" for a task since deleted
  std::string database;
  std::string size;      // ByteText
  std::string places;    // every copy's PlaceText, "、" between them
  std::string file;
  std::string restore_test;         // the latest restore test's "通过", "失败" or "进行中"; empty: none
  std::string restore_test_report;  // that test's RestoreTestReportText
};
// The backups the filter finds, newest first; the error says the catalogue could not be read.
utils::Result<std::vector<BackupRow>> BackupRows(const models::BackupFilter& filter);

// The page's filters: "全部任务" then every task that has a backup, by name; "全部数据库" then each
// database with a backup of that task (0: of any task).
struct BackupChoice {
  std::string text;
  int64_t task_id = 0;   // task choices: 0 for all
  std::string database;  // database choices: empty for all
};
std::vector<BackupChoice> BackupTaskChoices();
std::vector<BackupChoice> BackupDatabaseChoices(int64_t task_id);

// The backups a run of a backup task made that still have a copy: those of its task whose file is
// one the run's output names ("备份文件：<path>"), packed or not. Refused, with the message to show:
// a run that did not succeed, or one that made no backup the catalogue still holds.
utils::Result<std::vector<models::Backup>> RunBackups(int64_t run_id);

// One entry of a combo: its text and what it stands for.
struct RestoreChoice {
  std::string text;
  std::string place;        // copies
  int64_t instance_id = 0;  // instances
};

// What the dialog shows for one backup before the user changes anything.
struct RestoreDefaults {
  std::string summary;                  // "shop 2026-12-18 09:30:00（1.2 MB）"
  std::vector<RestoreChoice> copies;    // every copy, in the catalogue's order
  size_t copy = 0;                      // the local copy when there is one, else the first
  std::vector<RestoreChoice> instances; // the stored instances of the backup's database kind
  size_t instance = 0;                  // the backup's own when still stored, else the first
  std::string database;                 // RestoredName of the backup's database
  bool encrypted = false;               // the archive has a password (the field is of use)
  bool stored_password = false;         // the storage settings hold an archive password
};
RestoreDefaults DefaultsFor(const models::Backup& backup);
// The password field's hint when it is left empty and the storage settings hold a password.
inline constexpr const char* kStoredPasswordUsed = "留空则使用存储设置中的压缩密码";

// What the dialog holds when "开始还原" is clicked.
struct RestoreForm {
  std::string place;
  int64_t instance_id = 0;
  std::string database;
  bool replace = false;
  std::string password;  // empty: the engine uses the storage settings' password
};
// The order to send, or the message that stops the start (nothing is sent then). In order: a copy
// of the backup, an instance, a database name MySQL takes.
struct RestoreCheck {
  std::string message;  // empty: send `order`
  ctlchan::RestoreOrder order;
};
RestoreCheck CheckRestoreForm(const models::Backup& backup, const RestoreForm& form);

// The confirmation before a restore that replaces an existing database, naming it.
std::string ReplaceQuestion(const std::string& instance, const std::string& database);

// The end of a restore as the dialog tells it (a failure or a cancel is not ok).
PageSaid RestoreEnd(const ctlchan::RestoreState& state, const std::string& database);

}  // namespace mcservice
