// The task checks shared by the task editor and kelvarctl, and the warnings after a save that ask
// a real MariaDB: the login of a stored instance and the databases a task names.
#include "internal/operations/mcservice/taskchecks.h"

#include <gtest/gtest.h>

#include "internal/operations/mcservice/hosteditor.h"
#include "internal/operations/mcservice/instances.h"
#include "tests/free_port.h"
#include "tests/mariadb_server.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

// Supplies stored MySQL instances that point at the shared MariaDB server, and backup forms that
// name them, on top of the store fixture.
class TaskChecksTest : public testsupport::StoreTest {
 protected:
  // A MySQL instance on the test's server, with the given password.
  models::DHost Instance(const std::string& name, const std::string& password) {
    auto server = testsupport::MariaDbServer::Shared();
    // EXPECT rather than ASSERT: a fatal gtest assertion does a bare return, which does not
    // compile in a function that returns a value.
    EXPECT_TRUE(server.ok()) << server.message();
    models::DHost h;
    h.Name = name;
    h.Databasetype = models::DbTypeMysql;
    h.Host = (*server)->host();
    h.Port = (*server)->port();
    h.User = (*server)->user();
    h.Password = password;
    h.Local = 2;
    h.Wmode = 2;
    h.ConnectTimeout = 5;
    auto id = SaveInstance(h);
    EXPECT_TRUE(id.ok()) << id.message();
    // Read back from the store, so the caller gets the record with the Id it was saved under.
    return LoadInstance(id.value_or(0)).value();
  }
  // The names matter only with the listed selection; the other selections leave them empty.
  static TaskForm Backup(int64_t instance, int selection, std::vector<std::string> names = {}) {
    TaskForm f;
    f.Protocol = models::TaskDataBase;
    f.TaskType = models::TaskExeBackup;
    f.DhostId = instance;
    f.Spec = "0 30 2 * * ?";
    f.BakData.DBType = selection;
    f.BakData.DBnames = std::move(names);
    return f;
  }

};

TEST_F(TaskChecksTest, WhatATaskNeedsBeforeItIsSaved) {
  // Saved without host or login: the two checks below need only a stored record, so no server is
  // involved.
  const int64_t id = SaveInstance([] {
                         models::DHost h;
                         h.Name = "shop";
                         h.Databasetype = models::DbTypeMysql;
                         return h;
                       }())
                         .value();
  const struct {
    const char* what;
    TaskForm form;
    // Both checks run on each row, so a row also shows that the other check stays silent.
    std::string databases, instance;  // the messages; empty: passes
  } cases[] = {
      {"all databases", Backup(id, models::BakAllDatabases), "", ""},
      {"user databases", Backup(id, models::BakUserDatabases), "", ""},
      {"chosen ones", Backup(id, models::BakListedDatabases, {"a"}), "", ""},
      {"no selection", Backup(id, 0), kNoDatabaseChosen, ""},
      {"chosen, none named", Backup(id, models::BakListedDatabases), kNoDatabaseChosen, ""},
      {"an instance not stored", Backup(99, models::BakAllDatabases), "", "实例 99 不存在"},
      {"no instance chosen yet", Backup(0, models::BakAllDatabases), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckTaskDatabases(c.form).value_or(""), c.databases) << c.what;
    const auto st = CheckTaskInstance(c.form);
    EXPECT_EQ(st.ok() ? "" : st.message(), c.instance) << c.what;
    if (!st.ok()) {
      // The kind matters besides the text: a caller can tell a missing instance from other
      // failures by it.
      EXPECT_EQ(st.kind(), utils::ErrorKind::kNotFound) << c.what;
    }
  }
  // Other kinds of task name no databases and may have no instance.
  TaskForm http;
  http.Protocol = models::TaskHTTP;
  // The same id that is refused in the table passes here, because the kind of task is looked at
  // before the instance.
  http.DhostId = 99;
  EXPECT_FALSE(CheckTaskDatabases(http).has_value());
  EXPECT_TRUE(CheckTaskInstance(http).ok());
}

TEST_F(TaskChecksTest, SchedulesThatWillNotRun) {
  // Taken once, so all rows are judged against the same moment.
  const auto now = std::chrono::system_clock::now();
  const struct {
    std::string spec;
    int level;
    std::string message;
  } cases[] = {
      {"0 30 2 * * ?", models::TaskLevelParent, ""},
      {"0 30 2 31 2 ?", models::TaskLevelParent, "这个计划永远不会执行"},
      {"0 0 8 1 6 ? 2020", models::TaskLevelParent, "执行时间已经过去，这个计划不会再执行"},
      {"0 30 2 31 2 ? 2020", models::TaskLevelParent, "这个计划永远不会执行"},
      {"nightly", models::TaskLevelParent, "crontab表达式解析失败"},
      {"", models::TaskLevelChild, ""},
  };
  // 31 February gives the "never" message even with the past year 2020, while 1 June 2020 is a
  // real date that has passed. The child task passes with an empty expression because its level is
  // looked at first.
  for (const auto& c : cases) {
    TaskForm f;
    f.Spec = c.spec;
    f.Level = c.level;
    const auto st = CheckTaskSchedule(f, now);
    EXPECT_EQ(st.ok() ? "" : st.message(), c.message) << c.spec;
  }
}

TEST_F(TaskChecksTest, LoginIsTriedAfterTheSave) {
  auto server = testsupport::MariaDbServer::Shared();
  ASSERT_TRUE(server.ok()) << server.message();
  EXPECT_FALSE(LoginWarning(Instance("good", (*server)->password())).has_value());
  const auto wrong = LoginWarning(Instance("bad", "not-the-password"));
  ASSERT_TRUE(wrong.has_value());
  // Only the start is compared; what follows is the server's own wording.
  EXPECT_EQ(wrong->rfind("已保存，但登录实例 bad 失败：", 0), 0u) << *wrong;
  // The warning is shown to the user, so the password must not appear in it.
  EXPECT_EQ(wrong->find("not-the-password"), std::string::npos) << *wrong;

  // First saved with the working port, then saved again with a port on which nothing should be
  // listening; the reload below makes the warning work from the stored values.
  models::DHost nobody = Instance("down", "x");
  nobody.Port = testsupport::FreePort();
  ASSERT_TRUE(SaveInstance(nobody).ok());
  EXPECT_TRUE(LoginWarning(LoadInstance(nobody.Id).value()).has_value());
  // Kinds the editor cannot test are not tried.
  models::DHost oracle = nobody;
  // It keeps the dead port, so a login attempt would fail and warn; no warning means no attempt
  // was made.
  oracle.Databasetype = models::DbTypeOracle;
  EXPECT_FALSE(LoginWarning(oracle).has_value());
}

TEST_F(TaskChecksTest, ChosenDatabasesTheServerDoesNotList) {
  auto server = testsupport::MariaDbServer::Shared();
  ASSERT_TRUE(server.ok()) << server.message();
  // IF NOT EXISTS because the server is shared and may already hold the database.
  ASSERT_TRUE((*server)->Exec("CREATE DATABASE IF NOT EXISTS checks_shop").ok());
  const int64_t id = Instance("shop", (*server)->password()).Id;
  EXPECT_FALSE(UnlistedDatabasesWarning(Backup(id, models::BakListedDatabases, {"checks_shop"})).has_value());
  EXPECT_FALSE(UnlistedDatabasesWarning(Backup(id, models::BakAllDatabases)).has_value());
  // checks_shop is found and left out of the message. Checks_Shop differs only in case and is
  // still reported, and the missing names keep the order of the form.
  EXPECT_EQ(UnlistedDatabasesWarning(Backup(id, models::BakListedDatabases, {"checks_shop", "gone", "Checks_Shop"}))
                .value_or(""),
            "实例 shop 上没有这些数据库：gone、Checks_Shop，备份时会失败");

  // The instance itself loads, so the message can give its name, but its databases cannot be
  // listed with this password.
  const int64_t bad = Instance("locked", "not-the-password").Id;
  const auto unread = UnlistedDatabasesWarning(Backup(bad, models::BakListedDatabases, {"checks_shop"}));
  ASSERT_TRUE(unread.has_value());
  EXPECT_EQ(unread->rfind("无法读取实例 locked 的数据库列表", 0), 0u) << *unread;
}

}  // namespace
}  // namespace mcservice
