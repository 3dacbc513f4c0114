/*
 * Checks the restore page's logic against a real test store rather than mocks. The fixture's SetUp
 * stores the instances, the task and the FTP server; a test then adds backups through Record and
 * reads them back through the page's rows, filters, run lookup, dialog defaults and form check.
 * Record's fixed size, flags and file name pattern are what the expected texts and file matches
 * rest on. The last suite works on plain values and needs no store.
 */
#include "internal/operations/mcservice/restoreform.h"

#include <gtest/gtest.h>

#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/storage.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/destinations.h"
#include "kelvarconsole/testing/runs.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

// A store with two MySQL instances and one SQL Server instance, a task, an FTP server and
// backups of the task in the catalogue.
class RestoreFormTest : public testsupport::StoreTest {
 protected:
  // The base fixture goes first, since the saves that follow go into its store. The ids and the
  // FTP place are kept in members because the tests build backups and forms from them.
  void SetUp() override {
    testsupport::StoreTest::SetUp();
    mysql_ = Instance("订单库", models::DbTypeMysql);
    other_mysql_ = Instance("备用库", models::DbTypeMysql);
    // The id of the SQL Server instance is dropped on purpose: the instance is there so that the
    // defaults test can show it is not offered for a MySQL backup.
    Instance("财务库", models::DbTypeMssql);
    TaskForm f;
    f.Name = "每日备份";
    f.Spec = "0 30 02 * * ?";
    f.Protocol = models::TaskDoSql;
    f.TaskType = models::TaskExeSql;
    auto task = StoreTask(f);
    ASSERT_TRUE(task.ok()) << task.message();
    task_ = *task;
    models::Ftp ftp;
    ftp.Name = "异地机房";
    ftp.IpAddress = "127.0.0.1";
    ftp.Port = 21;
    ftp.Path = "/up";
    ASSERT_TRUE(ftp.Create().ok());
    // The place text is built from the server's Id, so this has to come after Create.
    ftp_place_ = models::DestinationPlace(models::DestFtp, ftp.Id);
  }

  // Stores an instance of the given kind and gives its id, or 0 when the save fails. It uses
  // EXPECT because gtest's ASSERT macros need a function that returns void.
  int64_t Instance(const std::string& name, int kind) {
    models::DHost h;
    h.Name = name;
    h.Host = "127.0.0.1";
    h.Port = 3306;
    h.Databasetype = kind;
    h.User = "root";
    h.Password = "secret";
    h.Local = 2;
    h.Wmode = 2;
    auto id = SaveInstance(h);
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }

  // A backup of the task with copies at the places, local first when listed.
  models::Backup Record(const std::string& db, const std::string& time, const std::vector<std::string>& places,
                        int64_t instance = 0) {
    models::Backup b;
    b.TaskId = task_;
    // An instance of 0 stands for the first MySQL instance, so most tests can leave the argument
    // out.
    b.DhostId = instance ? instance : mysql_;
    b.Database = db;
    b.Databasetype = models::DbTypeMysql;
    b.BackupTime = time;
    // The date digits are cut out of the time, while 023000.000 is fixed: "shop" at "2026-12-18
    // 02:30:00" gives shop_full_20261218023000.000.7z. The run test writes its output to match
    // this pattern.
    b.File = db + "_full_" + time.substr(0, 4) + time.substr(5, 2) + time.substr(8, 2) + "023000.000.7z";
    // 1536 bytes is 1.5 times 1024, which is where the "1.5 KB" in the expected texts comes from.
    b.Size = 1536;
    b.Archive = 1;
    b.Encrypted = 1;
    // Copies keep the order of the argument, and the place texts and the default copy are checked
    // against that order.
    for (const auto& p : places) b.Copies.push_back({0, 0, p, "/backups/" + b.File, b.Size});
    EXPECT_TRUE(models::RecordBackup(&b).ok());
    return b;
  }

  int64_t mysql_ = 0, other_mysql_ = 0, task_ = 0;
  std::string ftp_place_;
};

// The backups are recorded oldest first and expected newest first, so row 0 is the third one
// recorded.
TEST_F(RestoreFormTest, PagesRowsAndFilters) {
  Record("shop", "2026-12-16 02:30:00", {"local", ftp_place_});
  Record("crm", "2026-12-17 02:30:00", {ftp_place_, "qiniu:99"});
  Record("shop", "2026-12-18 02:30:00", {"local"});
  auto rows = BackupRows({});
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].time, "2026-12-18 02:30:00");
  EXPECT_EQ((*rows)[0].task, "每日备份");
  EXPECT_EQ((*rows)[0].size, "1.5 KB");
  EXPECT_EQ((*rows)[1].places, "Ftp：异地机房、七牛云：qiniu:99");  // a bucket no longer stored keeps its place
  EXPECT_EQ((*rows)[2].places, "本地、Ftp：异地机房");
  EXPECT_EQ(BackupRows({task_, "shop"})->size(), 2u);

  std::vector<std::string> tasks, databases;
  for (const auto& c : BackupTaskChoices()) tasks.push_back(c.text);
  // The entry for all databases has an empty database field, so its text is collected instead; for
  // the others the value used for filtering is compared.
  for (const auto& c : BackupDatabaseChoices(task_)) databases.push_back(c.database.empty() ? c.text : c.database);
  // Three backups of one task must still give a single task entry.
  EXPECT_EQ(tasks, (std::vector<std::string>{"全部任务", "每日备份"}));
  EXPECT_EQ(databases, (std::vector<std::string>{"全部数据库", "crm", "shop"}));
}

// A run's backups are those its output names, packed or not, of its own task only.
TEST_F(RestoreFormTest, RunBackupsAreTheFilesTheRunWrote) {
  const auto shop = Record("shop", "2026-12-18 02:30:00", {"local"});
  const auto crm = Record("crm", "2026-12-18 02:30:00", {"local"});
  // Same task and database but a day earlier: the output does not name its file, so it must stay
  // out of the result.
  Record("shop", "2026-12-17 02:30:00", {"local"});
  const std::string folder = "/backups/MORVIK-BAKTandri/2026/12/18/";
  // The output names .sql files while the catalogue holds .7z ones, so a match has to look past
  // the extension, and past the size in brackets after the path.
  const std::string output = "备份文件：" + folder + "shop_full_20261218023000.000.sql（12.0 MB）\n"
                             "上传到 Ftp ... 完成\n"
                             "备份文件：" + folder + "crm_full_20261218023000.000.sql（1.0 MB）\n";
  auto both = testsupport::AddRun("每日备份", models::TaskLogFinish, output, 0, task_);
  ASSERT_TRUE(both.ok());
  auto made = RunBackups(*both);
  ASSERT_TRUE(made.ok()) << made.message();
  ASSERT_EQ(made->size(), 2u);
  // Comparing the sum of the ids leaves the order of the two backups open.
  EXPECT_EQ((*made)[0].Id + (*made)[1].Id, shop.Id + crm.Id);

  // The first case fails on status although its output names good files, and the last has the
  // right output under a task id that does not own the backups. The kinds differ: a run that did
  // not succeed is refused, one without backups is not found.
  struct Case {
    const char* what;
    int status;
    std::string output;
    int64_t task;
    utils::ErrorKind kind;
  } cases[] = {
      {"a failed run", models::TaskLogFailure, output, task_, utils::ErrorKind::kRefused},
      {"a run naming no file", models::TaskLogFinish, "执行成功", task_, utils::ErrorKind::kNotFound},
      {"another task's run", models::TaskLogFinish, output, task_ + 1, utils::ErrorKind::kNotFound},
  };
  for (const auto& c : cases) {
    auto run = testsupport::AddRun("run", c.status, c.output, 0, c.task);
    ASSERT_TRUE(run.ok());
    auto refused = RunBackups(*run);
    EXPECT_EQ(refused.kind(), c.kind) << c.what;
    EXPECT_FALSE(refused.message().empty()) << c.what;
  }
}

TEST_F(RestoreFormTest, DefaultsPreferTheLocalCopyAndTheBackupsOwnInstance) {
  // The local copy is listed second and the instance is the second one stored, so a default that
  // simply took the first entry would fail here.
  auto d = DefaultsFor(Record("shop", "2026-12-18 02:30:00", {ftp_place_, "local"}, other_mysql_));
  ASSERT_EQ(d.copies.size(), 2u);
  EXPECT_EQ(d.copies[d.copy].place, "local");
  EXPECT_EQ(d.copies[0].text, "Ftp：异地机房");
  // Only the instances of the backup's kind.
  ASSERT_EQ(d.instances.size(), 2u);
  EXPECT_EQ(d.instances[d.instance].instance_id, other_mysql_);
  EXPECT_EQ(d.database, "shop_restored");
  // Record marks each backup as encrypted; no archive password is stored by this fixture, hence
  // the next expectation.
  EXPECT_TRUE(d.encrypted);
  EXPECT_FALSE(d.stored_password);
  EXPECT_EQ(d.summary, "shop  2026-12-18 02:30:00（1.5 KB）");

  // No local copy: the first; an instance since deleted: the first of the kind.
  d = DefaultsFor(Record("crm", "2026-12-17 02:30:00", {ftp_place_, "qiniu:4"}, 999));
  EXPECT_EQ(d.copy, 0u);
  EXPECT_EQ(d.instance, 0u);
}

TEST_F(RestoreFormTest, TheFormIsCheckedBeforeAnOrderIsMade) {
  const auto b = Record("shop", "2026-12-18 02:30:00", {"local", ftp_place_});
  // In field order: place, instance, database, replace, password. The cases below vary from this
  // form.
  const RestoreForm good{ftp_place_, mysql_, "shop_restored", true, "密码"};
  const RestoreCheck ok = CheckRestoreForm(b, good);
  ASSERT_EQ(ok.message, "");
  EXPECT_EQ(ok.order.from, ftp_place_);
  EXPECT_EQ(ok.order.instance_id, mysql_);
  EXPECT_EQ(ok.order.database, "shop_restored");
  EXPECT_TRUE(ok.order.replace);
  EXPECT_TRUE(ok.order.password_given);
  EXPECT_EQ(ok.order.password, "密码");
  RestoreForm stored = good;
  // With an empty password the order must say that none was given, which leaves the choice to the
  // engine.
  stored.password.clear();
  EXPECT_FALSE(CheckRestoreForm(b, stored).order.password_given);
  // 64 is the longest name accepted; the table below has 65 refused.
  stored.database = std::string(64, 'x');
  EXPECT_EQ(CheckRestoreForm(b, stored).message, "");
  // Two Chinese characters and 62 letters make 64 characters but 68 bytes in UTF-8, so a limit
  // counted in bytes would refuse the name.
  stored.database = "订单" + std::string(62, 'x');  // characters, not bytes
  EXPECT_EQ(CheckRestoreForm(b, stored).message, "");

  // Each form has one fault and is otherwise valid, so the exact message shows which check stopped
  // it. A name of blanks must be reported as missing, not as one with a blank at its edge.
  struct Case {
    const char* what;
    RestoreForm form;
    std::string message;
  } cases[] = {
      {"a place the backup has no copy at", {"ftp:777", mysql_, "x", false, ""}, "请选择还原所用的备份副本"},
      {"no instance", {"local", 0, "x", false, ""}, "请选择还原到的实例"},
      {"an empty name", {"local", mysql_, "", false, ""}, "请填写还原到的数据库名"},
      {"blanks only", {"local", mysql_, "  ", false, ""}, "请填写还原到的数据库名"},
      {"too long", {"local", mysql_, std::string(65, 'x'), false, ""}, "数据库名最长64个字符"},
      {"a dot", {"local", mysql_, "shop.bak", false, ""}, "数据库名不能含有 / \\ . 字符"},
      {"a slash", {"local", mysql_, "a/b", false, ""}, "数据库名不能含有 / \\ . 字符"},
      {"an option's dash", {"local", mysql_, "-shop", false, ""}, "数据库名不能以 - 开头，也不能以空格开头或结尾"},
      {"a trailing blank", {"local", mysql_, "shop ", false, ""}, "数据库名不能以 - 开头，也不能以空格开头或结尾"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckRestoreForm(b, c.form).message, c.message) << c.what;
}

// A failure without a message still has to give a reason, so a fixed phrase takes its place. The
// target name is passed in for each phase but is expected in the success text alone.
TEST(RestoreWords, EndAndQuestion) {
  using Phase = ctlchan::RestoreState::Phase;
  struct Case {
    Phase phase;
    std::string message;
    bool ok;
    std::string text;
  } cases[] = {
      {Phase::kSucceeded, "", true, "还原成功：已还原到数据库 shop_restored"},
      {Phase::kFailed, "目标数据库已存在：shop", false, "还原失败：目标数据库已存在：shop"},
      {Phase::kFailed, "", false, "还原失败：引擎未说明原因"},
      {Phase::kCancelled, "", false, "还原已取消"},
  };
  for (const auto& c : cases) {
    ctlchan::RestoreState s;
    s.state = c.phase;
    s.message = c.message;
    const PageSaid said = RestoreEnd(s, "shop_restored");
    EXPECT_EQ(said.ok, c.ok) << c.text;
    EXPECT_EQ(said.message, c.text);
  }
  EXPECT_EQ(ReplaceQuestion("订单库", "shop"), "确定覆盖实例 订单库 上已有的数据库 shop 吗？其中的表将被删除，换成备份中的内容。");
}

}  // namespace
}  // namespace mcservice
