// The operation set the console and kelvarctl share, on a real store: every message by the case
// that gives it, what is stored and read back, and the whole save of a task.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "internal/base/utils/utils.h"
#include "internal/operations/mcservice/destinations.h"
#include "internal/operations/mcservice/destpages.h"
#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/links.h"
#include "internal/operations/mcservice/retention.h"
#include "internal/operations/mcservice/storage.h"
#include "internal/operations/mcservice/taskchecks.h"
#include "internal/operations/mcservice/tasklogs.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/operations/routers/clihost/clihost.h"
#include "internal/operations/routers/install/install.h"
#include "internal/store/bakdata.h"
#include "internal/store/retention.h"
#include "internal/store/settings.h"
#include "internal/store/task_log.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

using testsupport::RawQuery;
using testsupport::RawValue;
using Rows = std::vector<std::vector<std::string>>;

// What every store holds before a case: two instances, one destination of each kind, an enabled
// and a disabled task, and one link of the enabled task to the FTP destination.
struct Seeded {
  // The ids stay 0 until Fresh() has filled them in, and each Fresh() assigns them again for its
  // new store. Cases take ids from here instead of assuming what number the store hands out.
  int64_t db1 = 0, db2 = 0, ftp = 0, share = 0, qiniu = 0, task = 0, off = 0, link = 0;
};

// Id 0 asks SaveInstance for a new record, a stored id for an edit of it. With the default empty
// password an edit keeps the stored one, which StoredNamesAndSecrets relies on.
models::DHost Instance(int64_t id, const std::string& name, const std::string& password = "") {
  models::DHost h;
  h.Id = id;
  h.Name = name;
  h.Host = "127.0.0.1";
  h.Port = 3306;
  h.Databasetype = models::DbTypeMysql;
  h.User = "root";
  h.Password = password;
  h.Local = 2;
  h.Wmode = 2;
  return h;
}

// The form is filled by position, so the values must follow the order of FtpForm's fields. Id 0
// and an empty pass mean the same as for Instance().
FtpForm Ftp(int64_t id, const std::string& name, const std::string& pass = "") {
  return FtpForm{id, name, "127.0.0.1", 21, "/backup", models::FtpPlain, "morvik", pass};
}

// A form that passes the checks of StoreTask as it is: retries 1 lies in 0-10, interval 1000 in
// 0-3600, and the schedule parses. A case therefore changes just the field it is about, and the
// message it gets can only come from that change. No instance is set here; cases that need one set
// DhostId themselves.
TaskForm Task(int64_t id, const std::string& name) {
  TaskForm f;
  f.Id = id;
  f.Name = name;
  f.Level = models::TaskLevelParent;
  f.Spec = "0 30 02 1/1 * ?";
  f.Protocol = models::TaskDataBase;
  f.TaskType = models::TaskExeBackup;
  f.DateType = 3;
  f.Multi = 5;
  f.RetryTimes = 1;
  f.RetryInterval = 1000;
  f.NotifyStatus = 1;
  f.NotifyType = 1;
  f.BakData.DBType = models::BakListedDatabases;
  f.BakData.DBnames = {"shop"};
  return f;
}

// Unwraps a result that should have succeeded. On failure it records the message without stopping
// the test and returns an empty T, so an id becomes 0 and the lines after it still run.
template <class T>
T Must(utils::Result<T> r) {
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? std::move(r).value() : T{};
}

// Public: the table's cases reach the fixture through a reference.
class OperationSetTest : public ::testing::Test {
 public:
  // Makes the folder only. No store is open until Fresh() runs, so each test calls that first, and
  // the message table calls it once per case.
  void SetUp() override {
    auto dir = testsupport::MakeTempDir("mcservice_");
    ASSERT_TRUE(dir.ok()) << dir.message();
    dir_ = *dir;
  }
  // The error_code form of remove_all does not throw, and its result is ignored: a folder that
  // cannot be removed does not fail the test.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A new program folder with an installed, seeded store, opened as this process's store.
  void Fresh() {
    // The counter gives each call its own folder, p1, p2 and so on. Dropped tables and triggers of
    // one case therefore cannot reach the next one.
    const std::string folder = dir_ + "/p" + std::to_string(++stores_);
    std::filesystem::create_directories(folder);
    path_ = folder + "/" + models::kStoreFileName;
    // A failing ASSERT leaves Fresh() but not the test that called it, as gtest only returns from
    // the current function.
    ASSERT_TRUE(models::OpenStore(path_).ok());
    // Both installs come before the first save, since the saves below write to the installed
    // tables.
    ASSERT_TRUE(models::CliMigration::Install().ok());
    ASSERT_TRUE(models::Migration::Install().ok());
    // Seeding goes through the operations themselves, so secrets are sealed and names checked just
    // as in a save from the console. The link comes last because it needs the ids of both the task
    // and the FTP destination.
    s_.db1 = Must(SaveInstance(Instance(0, "db1", "pw1")));
    s_.db2 = Must(SaveInstance(Instance(0, "db2", "pw2")));
    s_.ftp = Must(SaveFtpServer(Ftp(0, "f1", "fp1")));
    s_.share = Must(SaveShare({0, "s1", "\\\\10.0.0.9\\backup", "u", "sp1"}));
    s_.qiniu = Must(SaveBucket({0, "q1", "bucket", "AK1", "SK1"}));
    s_.task = Must(StoreTask(Task(0, "nightly")));
    s_.off = Must(StoreTask(Task(0, "old")));
    // StoreTask gives a new task status 1, so the disabled one takes a second step. Its name "old"
    // is then free for another task, which a case below depends on.
    ASSERT_TRUE(DisableTask(s_.off).ok());
    s_.link = Must(LinkDestination({0, s_.task, models::DestFtp, s_.ftp}));
  }

  // Reads or changes the store file by its path, past the operations. Tests use it to see what is
  // really stored, such as a sealed secret, and to bring about states that the operations would
  // refuse to write.
  Rows Raw(const std::string& sql) const { return RawQuery(path_, sql); }
  std::string RawOne(const std::string& sql) const { return RawValue(path_, sql); }
  // A finished run that started that many days ago.
  void AddLog(const std::string& name, int days_ago) {
    // The run is created through the model and its start time is then moved back in SQL, in local
    // time. With days_ago 100 the modifier is '-100 days'.
    models::TaskLog log;
    log.TaskId = 1;
    log.Name = name;
    log.Status = models::TaskLogFinish;
    const int64_t id = Must(log.Create());
    Raw("UPDATE task_log SET start_time = datetime('now', 'localtime', '-" + std::to_string(days_ago) +
        " days') WHERE id = " + std::to_string(id));
  }
  // Makes every write of that kind to the table fail inside the store.
  void Refuse(const std::string& table, const std::string& op) {
    // SQLite fires such a trigger for each affected row, so a statement that matches no row still
    // succeeds: a case must make sure there is a row to hit. Reads go on working, which lets the
    // checks before a write pass. The trigger's name joins op and table, so a pair can be refused
    // once per store.
    Raw("CREATE TRIGGER refuse_" + op + "_" + table + " BEFORE " + op + " ON " + table +
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }

  Seeded s_;
  std::string dir_, path_;
  // Counts the stores opened within one test and is what keeps their folders apart.
  int stores_ = 0;
};

// Drops the value of a result, so that operations returning an id fit the one return type of
// Case::run.
template <class T>
utils::Status St(const utils::Result<T>& r) {
  return r.status();
}

// Every message of the operation set, each reached by the case that gives it, on a fresh store.
TEST_F(OperationSetTest, EveryMessageByTheCaseThatGivesIt) {
  struct Case {
    const char* name;
    // Runs right after Fresh() and gets the fixture for its ids and for Raw, Refuse and AddLog.
    // The status it returns is the one compared, while preparing steps inside it are checked on
    // their own.
    std::function<utils::Status(OperationSetTest&)> run;
    const char* message;  // "" for success
  };
  // Messages are compared in full, so a change of wording in an operation has to be made here as
  // well. Each case has its own store, so the order of the entries does not matter and a case may
  // damage its store freely.
  const std::vector<Case> cases = {
      // Deletes of instances, destinations and links.
      {"instance delete id 0", [](auto&) { return DeleteInstance(0); }, "参数错误"},
      {"share delete id -1", [](auto&) { return DeleteShare(-1); }, "参数错误"},
      {"link delete id 0", [](auto&) { return DeleteLink(0); }, "参数错误"},
      {"instance delete missing", [](auto&) { return DeleteInstance(999); }, "实例不存在"},
      {"ftp delete missing", [](auto&) { return DeleteFtpServer(999); }, "实例不存在"},
      {"share delete missing", [](auto&) { return DeleteShare(999); }, "实例不存在"},
      {"qiniu delete missing", [](auto&) { return DeleteBucket(999); }, "实例不存在"},
      {"link delete missing", [](auto&) { return DeleteLink(999); }, "实例不存在"},
      {"instance delete refused",
       [](auto& t) {
         // No task runs on db1, so the delete gets past the check for users and reaches the
         // refused DELETE.
         t.Refuse("d_host", "DELETE");
         return DeleteInstance(t.s_.db1);
       },
       "操作失败"},
      {"qiniu delete", [](auto& t) { return DeleteBucket(t.s_.qiniu); }, ""},
      // What tasks use stays, and the refusal names them.
      {"ftp delete while a task sends to it", [](auto& t) { return DeleteFtpServer(t.s_.ftp); },
       "不能删除Ftp“f1”：任务“nightly”在使用它，请先修改或删除这些任务"},
      {"share delete while two tasks send to it",
       [](auto& t) {
         // The disabled task counts as a user too, and the message names the newer task first:
         // "old" was stored after "nightly". EXPECT is used because a lambda that returns a value
         // cannot hold an ASSERT.
         for (int64_t task : {t.s_.task, t.s_.off})
           EXPECT_TRUE(LinkDestination({0, task, models::DestNetShare, t.s_.share}).ok());
         return DeleteShare(t.s_.share);
       },
       "不能删除网络共享“s1”：任务“old”、“nightly”在使用它，请先修改或删除这些任务"},
      {"instance delete while a task runs on it",
       [](auto& t) {
         // The seeded tasks have no instance, so the task is first edited to run on db2. Only then
         // is there something for the delete to refuse.
         TaskForm f = Task(t.s_.task, "nightly");
         f.DhostId = t.s_.db2;
         EXPECT_TRUE(StoreTask(f).ok());
         return DeleteInstance(t.s_.db2);
       },
       "不能删除实例“db2”：任务“nightly”在使用它，请先修改或删除这些任务"},
      {"ftp delete once its link is gone",
       [](auto& t) {
         // The counterpart of the refusal above: with its only link removed, the same destination
         // can be deleted.
         EXPECT_TRUE(DeleteLink(t.s_.link).ok());
         return DeleteFtpServer(t.s_.ftp);
       },
       ""},
      // Names of instances and destinations.
      {"instance name taken", [](auto&) { return St(SaveInstance(Instance(0, "db1"))); }, "实例名已存在"},
      {"instance renamed to another's name", [](auto& t) { return St(SaveInstance(Instance(t.s_.db2, "db1"))); },
       "实例名已存在"},
      {"instance keeps its own name", [](auto& t) { return St(SaveInstance(Instance(t.s_.db1, "db1"))); }, ""},
      {"instance name with blanks is another name", [](auto&) { return St(SaveInstance(Instance(0, " db1 "))); },
       ""},
      {"ftp name taken", [](auto&) { return St(SaveFtpServer(Ftp(0, "f1"))); }, "实例名已存在"},
      {"ftp name taken once trimmed", [](auto&) { return St(SaveFtpServer(Ftp(0, " f1\t"))); }, "实例名已存在"},
      {"share name taken once trimmed",
       [](auto&) { return St(SaveShare({0, " s1 ", "\\\\h\\s", "u", "p"})); }, "实例名已存在"},
      {"qiniu name taken once trimmed", [](auto&) { return St(SaveBucket({0, "q1 ", "b", "a", "s"})); },
       "实例名已存在"},
      {"name check fails in the store",
       [](auto& t) {
         // Without the table the lookup of the name already fails, which gives the general message
         // and not the one for a failed save.
         t.Raw("DROP TABLE net_share");
         return St(SaveShare({0, "s2", "\\\\h\\s", "u", "p"}));
       },
       "操作失败"},
      {"instance insert refused",
       [](auto& t) {
         // Here the name check still works and only the write fails, so the message is the one for
         // saving. Together with the case before it this pins down which step gives which text.
         t.Refuse("d_host", "INSERT");
         return St(SaveInstance(Instance(0, "db3")));
       },
       "保存失败！"},
      {"ftp update refused",
       [](auto& t) {
         // The record keeps its own name, which the name check allows, so the refused UPDATE is
         // what fails.
         t.Refuse("ftp", "UPDATE");
         return St(SaveFtpServer(Ftp(t.s_.ftp, "f1")));
       },
       "保存失败！"},
      {"update of a destination that is not there", [](auto&) { return St(SaveFtpServer(Ftp(999, "f9"))); },
       "保存失败！"},
      // Links.
      {"link twice", [](auto& t) { return St(LinkDestination({0, t.s_.task, models::DestFtp, t.s_.ftp})); },
       "当前备份目标已存在，添加失败"},
      {"link edited into an existing one",
       [](auto& t) {
         // A second, different link is stored first and then edited to the task and destination of
         // the seeded one. The check for duplicates must therefore cover edits, not just new
         // links.
         const int64_t other = Must(LinkDestination({0, t.s_.task, models::DestNetShare, t.s_.share}));
         return St(LinkDestination({other, t.s_.task, models::DestFtp, t.s_.ftp}));
       },
       "当前备份目标已存在，添加失败"},
      {"same destination for another task",
       [](auto& t) { return St(LinkDestination({0, t.s_.off, models::DestFtp, t.s_.ftp})); }, ""},
      {"link check fails in the store",
       [](auto& t) {
         // The dropped table makes the check for duplicates fail, before any insert is tried.
         t.Raw("DROP TABLE control_center");
         return St(LinkDestination({0, t.s_.task, models::DestQiNiu, t.s_.qiniu}));
       },
       "操作失败"},
      {"link insert refused",
       [](auto& t) {
         // The check can read the table and finds no such link; the insert after it is what fails.
         t.Refuse("control_center", "INSERT");
         return St(LinkDestination({0, t.s_.task, models::DestQiNiu, t.s_.qiniu}));
       },
       "保存失败！"},
      // Tasks.
      {"task name taken by an enabled task", [](auto&) { return St(StoreTask(Task(0, "nightly"))); },
       "任务名称已存在"},
      {"task name of a disabled task is free", [](auto&) { return St(StoreTask(Task(0, "old"))); }, ""},
      {"task keeps its own name", [](auto& t) { return St(StoreTask(Task(t.s_.task, "nightly"))); }, ""},
      {"task name check fails in the store",
       [](auto& t) {
         // Renaming the column breaks the lookup by name while the table itself stays in place.
         t.Raw("ALTER TABLE task RENAME COLUMN name TO gone");
         return St(StoreTask(Task(0, "new")));
       },
       "操作失败"},
      {"retries 11",
       [](auto&) {
         // 11 is the first value above the range; 10 is accepted further down.
         auto f = Task(0, "new");
         f.RetryTimes = 11;
         return St(StoreTask(f));
       },
       "任务重试次数取值0-10"},
      {"retries -1",
       [](auto&) {
         auto f = Task(0, "new");
         f.RetryTimes = -1;
         return St(StoreTask(f));
       },
       "任务重试次数取值0-10"},
      {"retries 0 and interval 3600",
       [](auto&) {
         // The lowest retry count and the longest interval in one form, as both ends belong to
         // their ranges.
         auto f = Task(0, "new");
         f.RetryTimes = 0;
         f.RetryInterval = 3600;
         return St(StoreTask(f));
       },
       ""},
      {"retries 10",
       [](auto&) {
         // The upper end of the range is allowed.
         auto f = Task(0, "new");
         f.RetryTimes = 10;
         return St(StoreTask(f));
       },
       ""},
      {"interval 3601",
       [](auto&) {
         // One second above the accepted 3600, with the retry count left valid so that only the
         // interval can be refused.
         auto f = Task(0, "new");
         f.RetryInterval = 3601;
         return St(StoreTask(f));
       },
       "任务重试间隔时间取值0-3600"},
      {"interval -1",
       [](auto&) {
         auto f = Task(0, "new");
         f.RetryInterval = -1;
         return St(StoreTask(f));
       },
       "任务重试间隔时间取值0-3600"},
      {"free text as schedule",
       [](auto&) {
         auto f = Task(0, "new");
         f.Spec = "every night";
         return St(StoreTask(f));
       },
       "crontab表达式解析失败"},
      {"empty schedule",
       [](auto&) {
         auto f = Task(0, "new");
         f.Spec = "";
         return St(StoreTask(f));
       },
       "crontab表达式解析失败"},
      {"expression that never runs",
       [](auto&) {
         // The expression parses, but it asks for 31 February, a date that does not exist. That is
         // why it gets its own message and not the parse error.
         auto f = Task(0, "new");
         f.Spec = "0 30 2 31 2 ?";
         return St(StoreTask(f));
       },
       "这个计划永远不会执行"},
      {"one-off date in the past",
       [](auto&) {
         // The seventh field is a year: this is 1 June 2020 at 08:00, which parses but lies in the
         // past.
         auto f = Task(0, "new");
         f.Spec = "0 0 8 1 6 ? 2020";
         return St(StoreTask(f));
       },
       "执行时间已经过去，这个计划不会再执行"},
      {"a passed one-off kept as stored stays editable",
       [](auto& t) {
         // The past date is put in place with SQL because StoreTask refuses it for a new task. The
         // form then sends the same schedule back with a new remark, and an unchanged schedule
         // must not block that edit.
         t.Raw("UPDATE task SET spec = '0 0 8 1 6 ? 2020' WHERE id = " + std::to_string(t.s_.task));
         auto f = Task(t.s_.task, "nightly");
         f.Spec = "0 0 8 1 6 ? 2020";
         f.Remark = "renamed";
         return St(StoreTask(f));
       },
       ""},
      {"child task with any schedule",
       [](auto&) {
         // The same text is refused for a parent task above. A child's schedule is not checked,
         // and TasksAreStoredAsTheFormsExpect shows that it is stored empty.
         auto f = Task(0, "child");
         f.Level = models::TaskLevelChild;
         f.Spec = "every night";
         return St(StoreTask(f));
       },
       ""},
      {"task insert refused",
       [](auto& t) {
         t.Refuse("task", "INSERT");
         return St(StoreTask(Task(0, "new")));
       },
       "保存失败"},
      {"task update refused",
       [](auto& t) {
         t.Refuse("task", "UPDATE");
         return St(StoreTask(Task(t.s_.task, "nightly")));
       },
       "保存失败"},
      {"update of a task that is not there", [](auto&) { return St(StoreTask(Task(999, "ghost"))); },
       "保存失败"},
      {"task delete refused",
       [](auto& t) {
         // The seeded task exists, so the DELETE has a row to hit and the trigger fires.
         t.Refuse("task", "DELETE");
         return DeleteTask(t.s_.task);
       },
       "操作失败"},
      // Logs.
      {"prune 0 months", [](auto&) { return St(DeleteTaskLogsOlderThan(0)); }, "参数取值范围1-12"},
      {"prune 13 months", [](auto&) { return St(DeleteTaskLogsOlderThan(13)); }, "参数取值范围1-12"},
      {"prune 12 months", [](auto&) { return St(DeleteTaskLogsOlderThan(12)); }, ""},
      {"prune refused",
       [](auto& t) {
         // A run 400 days old is well past one month and gives the DELETE a row. On an empty log
         // nothing would match, the trigger would not fire and pruning would succeed.
         t.AddLog("old", 400);
         t.Refuse("task_log", "DELETE");
         return St(DeleteTaskLogsOlderThan(1));
       },
       "删除失败"},
      // Connection tests that never reach a server.
      {"ftp test of a record that is not there", [](auto&) { return TestFtpServer(Ftp(999, "")); },
       "获取Ftp信息错误！"},
      {"qiniu test of a record that is not there",
       [](auto&) { return TestBucket({999, "", "", "", ""}); }, "获取七牛信息错误！"},
      {"unsaved qiniu test without a bucket", [](auto&) { return TestBucket({0, "", "", "AK", "SK"}); },
       "空间名或者Key不能为空！"},
      {"unsaved qiniu test without an access key", [](auto&) { return TestBucket({0, "", "b", "", "SK"}); },
       "空间名或者Key不能为空！"},
      {"unsaved qiniu test without a secret key", [](auto&) { return TestBucket({0, "", "b", "AK", ""}); },
       "空间名或者Key不能为空！"},
  };
  for (const auto& c : cases) {
    // Names the case in the output of a failure, since every case fails on the same line below.
    SCOPED_TRACE(c.name);
    Fresh();
    const utils::Status st = c.run(*this);
    // A success has an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(st.message(), c.message);
  }
}

// The destination pages' message names the tasks that keep a destination; other failures stay as
// they were.
TEST_F(OperationSetTest, DestinationDeleteMessages) {
  Fresh();
  // A refusal because of use keeps its reason behind the page's own prefix. For the missing id
  // below, the reason "实例不存在" is left out and only the prefix remains.
  EXPECT_EQ(DeletedDestination(DeleteFtpServer(s_.ftp)).message,
            "删除失败！不能删除Ftp“f1”：任务“nightly”在使用它，请先修改或删除这些任务");
  EXPECT_EQ(DeletedDestination(DeleteFtpServer(999)).message, "删除失败！");
  // No seeded task sends to the Qiniu destination, so this delete goes through.
  EXPECT_EQ(DeletedDestination(DeleteBucket(s_.qiniu)).message, "删除成功！");
}

// A store that refuses nothing but writes no row: failures of the checks leave nothing behind.
TEST_F(OperationSetTest, RefusedTasksStoreNothing) {
  Fresh();
  // Counted after seeding, so the comparison does not depend on how many tasks Fresh() stores.
  const std::string before = RawOne("SELECT count(*) FROM task");
  auto f = Task(0, "new");
  f.RetryTimes = 11;
  EXPECT_FALSE(StoreTask(f).ok());
  // Starts from a valid form again, otherwise the retry count of the first try would still be the
  // cause of the refusal.
  f = Task(0, "new");
  f.Spec = "x";
  EXPECT_FALSE(StoreTask(f).ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM task"), before);
}

TEST_F(OperationSetTest, TasksAreStoredAsTheFormsExpect) {
  Fresh();
  // Values that the store is expected to change, and blanks around both texts to show which of the
  // two is trimmed.
  auto f = Task(0, "  spaced  ");
  f.Command = "  run me  ";
  f.NotifyStatus = 3;
  f.NotifyType = 2;
  const int64_t id = Must(StoreTask(f));
  // What changes on the way: Multi 5 becomes 0, notify status 3 becomes 2 and notify type 2
  // becomes 1. The command loses its outer blanks while the name keeps them, and a new task gets
  // status 1.
  EXPECT_EQ(Raw("SELECT name, command, multi, notify_status, notify_type, status, spec, date_type FROM task WHERE id = " +
                std::to_string(id)),
            (Rows{{"  spaced  ", "run me", "0", "2", "1", "1", "0 30 02 1/1 * ?", "3"}}));
  // The selection is one encoded text in the row, so it is decoded with the model before its parts
  // are compared.
  models::BackupSelection sel;
  ASSERT_TRUE(models::DecodeBakData(&sel, RawOne("SELECT bak_data FROM task WHERE id = " + std::to_string(id))).ok());
  EXPECT_EQ(sel.DBType, models::BakListedDatabases);
  EXPECT_EQ(sel.DBnames, std::vector<std::string>{"shop"});

  // An edit keeps the status: the disabled task stays disabled.
  auto edit = Task(s_.off, "old");
  // Multi 1 is stored as it is, unlike the 5 above.
  edit.Multi = 1;
  edit.SqlText = "SELECT 1;";
  ASSERT_TRUE(StoreTask(edit).ok());
  EXPECT_EQ(Raw("SELECT status, multi, sql_text FROM task WHERE id = " + std::to_string(s_.off)),
            (Rows{{"0", "1", "SELECT 1;"}}));

  // A child task has no schedule and no children of its own.
  Raw("UPDATE task SET dependency_task_id = '7,8' WHERE id = " + std::to_string(s_.task));
  // The children were written with SQL just before, so the empty column below proves that the save
  // cleared it and that it was not empty all along.
  auto child = Task(s_.task, "nightly");
  child.Level = models::TaskLevelChild;
  ASSERT_TRUE(StoreTask(child).ok());
  EXPECT_EQ(Raw("SELECT spec, dependency_task_id FROM task WHERE id = " + std::to_string(s_.task)),
            (Rows{{"", ""}}));

  // Enable and disable write the status only.
  ASSERT_TRUE(EnableTask(s_.off).ok());
  EXPECT_EQ(RawOne("SELECT status FROM task WHERE id = " + std::to_string(s_.off)), "1");
  ASSERT_TRUE(DisableTask(s_.off).ok());
  EXPECT_EQ(RawOne("SELECT status FROM task WHERE id = " + std::to_string(s_.off)), "0");

  const auto all = AllTasks();
  // The two seeded tasks and the one stored here; the list holds disabled tasks as well.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Id, id);  // newest first

  // A delete touches neither the task's links nor its logs.
  ASSERT_TRUE(DeleteTask(s_.task).ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM task WHERE id = " + std::to_string(s_.task)), "0");
  EXPECT_EQ(TaskLinks(s_.task).size(), 1u);
}

TEST_F(OperationSetTest, StoredNamesAndSecrets) {
  Fresh();
  // Destination names are stored trimmed; instance names as given.
  const int64_t ftp2 = Must(SaveFtpServer(Ftp(0, "  f2  ", "x")));
  EXPECT_EQ(RawOne("SELECT name FROM ftp WHERE id = " + std::to_string(ftp2)), "f2");
  const int64_t db3 = Must(SaveInstance(Instance(0, " db3 ")));
  EXPECT_EQ(RawOne("SELECT name FROM d_host WHERE id = " + std::to_string(db3)), " db3 ");

  // Edits with an empty secret keep the stored one; a given one replaces it.
  ASSERT_TRUE(SaveInstance(Instance(s_.db1, "db1-renamed")).ok());
  ASSERT_TRUE(SaveFtpServer(Ftp(s_.ftp, "f1", "")).ok());
  ASSERT_TRUE(SaveShare({s_.share, "s1", "\\\\10.0.0.9\\other", "u2", ""}).ok());
  // The two keys are kept or replaced separately: the empty access key leaves AK1 in place while
  // SK2 takes over from SK1.
  ASSERT_TRUE(SaveBucket({s_.qiniu, "q1", "bucket2", "", "SK2"}).ok());
  EXPECT_EQ(Must(LoadInstance(s_.db1)).Password, "pw1");
  EXPECT_EQ(Must(LoadInstance(s_.db1)).Name, "db1-renamed");
  EXPECT_EQ(Must(LoadFtpServer(s_.ftp)).FtpPass, "fp1");
  EXPECT_EQ(Must(LoadShare(s_.share)).Pass, "sp1");
  // The other fields of the same edit do change, so the kept password is not the effect of a save
  // that did nothing.
  EXPECT_EQ(Must(LoadShare(s_.share)).Host, "\\\\10.0.0.9\\other");
  const models::QiNiu q = Must(LoadBucket(s_.qiniu));
  EXPECT_EQ(q.AccessKey, "AK1");
  EXPECT_EQ(q.SecretKey, "SK2");
  EXPECT_EQ(q.SpaceName, "bucket2");
  ASSERT_TRUE(SaveFtpServer(Ftp(s_.ftp, "f1", "fp2")).ok());
  EXPECT_EQ(Must(LoadFtpServer(s_.ftp)).FtpPass, "fp2");

  // Secrets never leave the lists of FTP and Qiniu destinations; they are sealed in the store.
  for (const auto& f : AllFtpServers()) EXPECT_EQ(f.FtpPass, "") << f.Name;
  // The joined text is empty only when both keys are, so one comparison checks the two of them.
  for (const auto& k : AllBuckets()) EXPECT_EQ(k.AccessKey + k.SecretKey, "") << k.Name;
  EXPECT_EQ(AllFtpServers().size(), 2u);
  // Checked in the raw row, because LoadFtpServer returns the password opened.
  EXPECT_TRUE(RawOne("SELECT ftp_pass FROM ftp WHERE id = " + std::to_string(s_.ftp)).starts_with("enc1:"));

  // Missing records are lookup errors, not empty records.
  EXPECT_EQ(LoadInstance(999).message(), "实例不存在");
  // Id 0, which means "new" in a form, is a missing record when it is loaded.
  EXPECT_EQ(LoadBucket(0).message(), "实例不存在");
}

TEST_F(OperationSetTest, LinksOfATaskNewestFirst) {
  Fresh();
  // A second link for this task and one for the other task: the list must hold the first and leave
  // out the latter.
  const int64_t second = Must(LinkDestination({0, s_.task, models::DestNetShare, s_.share}));
  (void)Must(LinkDestination({0, s_.off, models::DestQiNiu, s_.qiniu}));
  const auto links = TaskLinks(s_.task);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].Id, second);
  EXPECT_EQ(links[1].Id, s_.link);
  ASSERT_TRUE(DeleteLink(second).ok());
  EXPECT_EQ(TaskLinks(s_.task).size(), 1u);
  // A destination that a task sends to is kept, and so is the link.
  const auto kept = DeleteFtpServer(s_.ftp);
  // The kind is checked besides the message, so a caller can recognise a refusal without comparing
  // texts.
  EXPECT_EQ(kept.kind(), utils::ErrorKind::kRefused);
  EXPECT_EQ(TaskLinks(s_.task).size(), 1u);
  EXPECT_TRUE(LoadFtpServer(s_.ftp).ok());
}

TEST_F(OperationSetTest, StorageSettingsNeverReturnThePassword) {
  Fresh();
  StorepathForm f;
  f.Path = "/var/backups/morvik";
  // By position: type, level, method, encryption and password. The later checks of CptType,
  // CptLevel, Cptmethod and EncSuanfa follow this order.
  f.Compact = {2, 6, 1, 2, "arch-pw"};
  f.IsCompress = "1";
  ASSERT_TRUE(SaveStorageSettings(f).ok());
  StorepathForm read;
  ASSERT_TRUE(ReadStorageSettings(&read).ok());
  EXPECT_EQ(read.Path, "/var/backups/morvik");
  EXPECT_EQ(read.IsCompress, "1");
  EXPECT_EQ(read.Compact.CptType, 2);
  EXPECT_EQ(read.Compact.CptLevel, 6);
  EXPECT_EQ(read.Compact.EncSuanfa, 2);
  // The page gets an empty password and learns from BHasPaw alone that one is stored. Saving the
  // form as it was read therefore sends an empty password, which has to mean "keep".
  EXPECT_EQ(read.Compact.Pasd, "");
  EXPECT_TRUE(read.BHasPaw);
  EXPECT_FALSE(read.BPawNull);
  // The raw setting must not contain the password as plain text either.
  EXPECT_EQ(RawOne("SELECT value FROM g_setting WHERE code = 'compact'").find("arch-pw"), std::string::npos);
  // "保留未压缩的备份文件" is off until it is switched on; an empty one leaves it as stored.
  EXPECT_EQ(read.KeepPlain, "0");
  f.KeepPlain = "1";
  ASSERT_TRUE(SaveStorageSettings(f).ok());
  f.KeepPlain = "";
  ASSERT_TRUE(SaveStorageSettings(f).ok());
  ASSERT_TRUE(ReadStorageSettings(&read).ok());
  EXPECT_EQ(read.KeepPlain, "1");
  // Anything other than 0, 1 or empty is refused, and the message quotes the value.
  f.KeepPlain = "2";
  EXPECT_EQ(SaveStorageSettings(f).message(), "保留未压缩的备份文件只能是0或1，不是2");
  // Back to "leave as stored"; with the "2" still in the form the saves below would be refused
  // too.
  f.KeepPlain = "";

  // Empty password, not to be cleared: the stored one stays.
  f.Compact = {1, 10, 2, 1, ""};
  // All the other values differ from the first save, so the changed method 2 below shows that the
  // row was written while the password stayed.
  f.IsCompress = "0";
  ASSERT_TRUE(SaveStorageSettings(f).ok());
  // The model returns the real password, unlike ReadStorageSettings, so the test can see what was
  // kept.
  EXPECT_EQ(Must(models::GSetting::GetCompact()).Pasd, "arch-pw");
  EXPECT_EQ(Must(models::GSetting::GetCompact()).Cptmethod, 2);
  // To be cleared: gone.
  f.BPawNull = true;
  // The password in the form is still empty; BPawNull alone turns "keep" into "clear".
  ASSERT_TRUE(SaveStorageSettings(f).ok());
  EXPECT_EQ(Must(models::GSetting::GetCompact()).Pasd, "");
  ASSERT_TRUE(ReadStorageSettings(&read).ok());
  EXPECT_FALSE(read.BHasPaw);
  EXPECT_EQ(read.IsCompress, "0");

  // The writes stop at the first failure: the folder row is gone, nothing after it is written.
  Raw("DELETE FROM g_setting WHERE code = 'basepath'");
  // Differs from the stored "0", so a write of the switch after the failed folder write would show
  // in the next check.
  f.IsCompress = "1";
  EXPECT_FALSE(SaveStorageSettings(f).ok());
  EXPECT_EQ(RawOne("SELECT value FROM g_setting WHERE code = 'IsCompressCode'"), "0");
  // A switch that cannot be read is returned as the read's error.
  Raw("DROP TABLE g_setting");
  EXPECT_FALSE(ReadStorageSettings(&read).ok());
}

TEST_F(OperationSetTest, LogPagesAndPruning) {
  Fresh();
  // Runs 0 to 4 are 100 days old and the other 20 one day, which makes 25 in all: one full page
  // and a rest of five.
  for (int i = 0; i < 25; ++i) AddLog("run" + std::to_string(i), i < 5 ? 100 : 1);
  // Page 0 and size 0 are not errors: they are read as the first page of 20. The total counts all
  // rows, not those of the page.
  auto page = Must(ListTaskLogs(0, 0));
  EXPECT_EQ(page.Total, 25);
  ASSERT_EQ(page.Logs.size(), 20u);
  // Newest first, and run24 was created last.
  EXPECT_EQ(page.Logs[0].Name, "run24");
  page = Must(ListTaskLogs(2, 20));
  EXPECT_EQ(page.Logs.size(), 5u);
  // Three months are at most 92 days, so the five runs of 100 days ago go and the 20 recent ones
  // stay. The value returned is 1 although five rows are removed, so it must not be taken for a
  // row count.
  EXPECT_EQ(Must(DeleteTaskLogsOlderThan(3)), 1);
  EXPECT_EQ(RawOne("SELECT count(*) FROM task_log"), "20");
  Raw("DROP TABLE task_log");
  EXPECT_FALSE(ListTaskLogs(1, 20).ok());
}

TEST_F(OperationSetTest, ServerListAndFirstAdministrator) {
  Fresh();
  const int64_t id = Must(routers::clihost::UIStore(0, "127.0.0.1", 12345, "服务器1"));
  // A save with the stored id changes that record, so the list still has one server afterwards.
  ASSERT_TRUE(routers::clihost::UIStore(id, "10.0.0.2", 2345, "备用").ok());
  const auto servers = routers::clihost::UIAll();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].Ip, "10.0.0.2");
  EXPECT_EQ(servers[0].Port, 2345);
  EXPECT_EQ(servers[0].Alias, "备用");
  // An id that is not stored is a failed save; it does not create a record.
  EXPECT_EQ(routers::clihost::UIStore(99, "x", 1, "y").message(), "保存失败！");

  // An empty password is refused before any row is written.
  EXPECT_FALSE(routers::install::CreateAdminUser("admin", "", "").ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM user"), "0");
  ASSERT_TRUE(routers::install::CreateAdminUser("admin", "Adm1n!", "").ok());
  // Salt and password are checked by their lengths, 6 and 32. The last column compares the stored
  // password with the plain one and must be 0.
  EXPECT_EQ(Raw("SELECT name, is_admin, status, length(salt), length(password), password = 'Adm1n!' FROM user"),
            (Rows{{"admin", "1", "1", "6", "32", "0"}}));
  (void)routers::install::CreateAdminUser("admin", "other", "");
  // The second call must not add a user or replace the first; its own result is not what this test
  // is about.
  EXPECT_EQ(RawOne("SELECT count(*) FROM user"), "1");
}

// One unreadable secret never hides a record: it is listed with its secret empty, can be shown,
// edited with a new secret and deleted, and the other records stay as they are.
TEST_F(OperationSetTest, RecordWithAnUnreadableSecret) {
  Fresh();
  const int64_t broken = Must(SaveFtpServer(Ftp(0, "broken", "x")));
  // Written with SQL, because a save would seal a proper value. The text keeps the prefix of a
  // sealed secret but cannot be opened.
  Raw("UPDATE ftp SET ftp_pass = 'enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE id = " +
      std::to_string(broken));
  const auto all = AllFtpServers();
  ASSERT_EQ(all.size(), 2u);
  // Newest first, so the damaged record leads the list, and the flag is set on it alone.
  EXPECT_EQ(all[0].Name, "broken");
  EXPECT_EQ(all[1].Name, "f1");
  EXPECT_TRUE(all[0].SecretUnreadable);
  EXPECT_FALSE(all[1].SecretUnreadable);
  // Loading succeeds too: the unreadable secret shows as an empty one with the flag, not as an
  // error.
  const models::Ftp shown = Must(LoadFtpServer(broken));
  EXPECT_EQ(shown.FtpPass, "");
  EXPECT_TRUE(shown.SecretUnreadable);
  ASSERT_TRUE(SaveFtpServer(Ftp(broken, "broken", "new-pass")).ok());
  EXPECT_EQ(Must(LoadFtpServer(broken)).FtpPass, "new-pass");
  // Damaged a second time, as the edit above has repaired it and the delete should meet an
  // unreadable secret.
  Raw("UPDATE ftp SET ftp_pass = 'enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE id = " +
      std::to_string(broken));
  ASSERT_TRUE(DeleteFtpServer(broken).ok());
  EXPECT_EQ(AllFtpServers().size(), 1u);
}

TEST_F(OperationSetTest, DatabasesOfInstancesThatServeNone) {
  Fresh();
  auto oracle = Instance(0, "ora");
  oracle.Databasetype = models::DbTypeOracle;
  const int64_t id = Must(SaveInstance(oracle));
  // An Oracle instance gives a successful, empty list, while an instance that is not stored gives
  // an error. Callers can tell the two apart.
  EXPECT_TRUE(Must(ListDatabases(id, 1)).empty());
  EXPECT_FALSE(ListDatabases(999, 1).ok());
}

// The whole save of a task: what stops it before the store, what the store refuses, and what a
// stored task brings along; the engine hears only of a task that was stored.
TEST_F(OperationSetTest, SaveTaskChecksStoresKeepsAndTellsInThatOrder) {
  Fresh();
  // Completes a form from Task() with a stored instance and the choice of all databases, so that
  // each case below breaks exactly one thing.
  const auto whole = [this](TaskForm f) {
    f.DhostId = s_.db1;
    f.BakData = {{}, models::BakAllDatabases, {}};  // no server asked for its databases
    return f;
  };
  // A save can stop in two ways: refused holds the reason of a check made before the store, failed
  // the status of a later step. Each entry expects one of them and leaves the other empty.
  struct Case {
    const char* what;
    TaskSave save;
    std::optional<std::string> refused;
    std::string failed;
    utils::ErrorKind failed_kind = utils::ErrorKind::kUnknown;
  };
  // A name of blanks only counts as no name.
  TaskSave nameless{whole(Task(0, "  ")), false, std::nullopt};
  TaskSave nothing_chosen{whole(Task(0, "n1")), false, std::nullopt};
  nothing_chosen.form.BakData = {};
  TaskSave no_instance{whole(Task(0, "n2")), false, std::nullopt};
  no_instance.form.DhostId = 999;
  TaskSave taken{whole(Task(0, "nightly")), false, std::nullopt};
  const std::vector<Case> cases = {
      {"no name", nameless, "任务名称不能为空！", ""},
      {"no databases", nothing_chosen, std::string(kNoDatabaseChosen), ""},
      {"instance not stored", no_instance, std::nullopt, "实例 999 不存在", utils::ErrorKind::kNotFound},
      {"name taken", taken, std::nullopt, "任务名称已存在"},
  };
  const std::string before = RawOne("SELECT count(*) FROM task");
  // Counts the notices to the engine over all four cases; it must still be 0 after the loop.
  int told = 0;
  const EngineNotice count = [&told](TaskChange, int64_t) { ++told; };
  for (const auto& c : cases) {
    const TaskSaveOutcome out = SaveTask(c.save, count);
    EXPECT_FALSE(out.stored()) << c.what;
    EXPECT_EQ(out.refused, c.refused) << c.what;
    EXPECT_EQ(out.failed.message(), c.failed) << c.what;
    // The kind is compared only where a failure is expected; a refused save leaves that status
    // without a message.
    if (!c.failed.empty()) {
      EXPECT_EQ(out.failed.kind(), c.failed_kind) << c.what;
    }
  }
  EXPECT_EQ(told, 0);
  EXPECT_EQ(RawOne("SELECT count(*) FROM task"), before);

  std::vector<std::pair<TaskChange, int64_t>> heard;
  const EngineNotice listen = [&heard](TaskChange change, int64_t id) { heard.emplace_back(change, id); };
  // The second number of the policy is the days to keep, 30 here. It is read back below as its own
  // record under the new task's id.
  TaskSave kept{whole(Task(0, "weekly")), true, models::RetentionPolicy{0, 30, 0, 0, 0}};
  const TaskSaveOutcome stored = SaveTask(kept, listen);
  ASSERT_TRUE(stored.stored()) << stored.failed.message();
  EXPECT_TRUE(stored.retention.ok()) << stored.retention.message();
  EXPECT_FALSE(stored.unlisted_databases.has_value());
  EXPECT_EQ(Must(models::Retention::OfTask(stored.id)), (std::optional<models::RetentionPolicy>{{0, 30, 0, 0, 0}}));
  // Exactly one notice, with the id that the store has just given out, so the notice can only
  // follow the insert.
  EXPECT_EQ(heard, (std::vector<std::pair<TaskChange, int64_t>>{{TaskChange::kStored, stored.id}}));

  // A policy the store refuses leaves the task stored, and the engine told, with the reason.
  TaskSave refused_policy{whole(Task(stored.id, "weekly")), true, models::RetentionPolicy{0, kMaxKeepDays + 1, 0, 0, 0}};
  const TaskSaveOutcome half = SaveTask(refused_policy, listen);
  ASSERT_TRUE(half.stored()) << half.failed.message();
  // The limit is 36500 days and the form asks for one more. The reason arrives in retention, apart
  // from failed, because the task itself was stored.
  EXPECT_EQ(half.retention.message(), "保留天数必须在0到36500之间，不是36501");
  EXPECT_EQ(heard.size(), 2u);
  // The earlier policy of 30 days is still there: a refused one does not clear it.
  EXPECT_EQ(Must(models::Retention::OfTask(stored.id)), (std::optional<models::RetentionPolicy>{{0, 30, 0, 0, 0}}));
}

}  // namespace
}  // namespace mcservice
