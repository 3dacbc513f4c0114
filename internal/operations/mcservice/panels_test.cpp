/*
 * Runs the panel functions against a real test store, with an engine address that nobody answers.
 * Instances and tasks are created through the service layer, while direct SQL sets up what that
 * layer would refuse or does not offer, such as a task whose instance is gone. Triggers make
 * chosen writes fail, to show that store errors reach the caller. Together the tests fix the
 * division of blame: a store failure stops an action, while an unreachable engine does not stop a
 * switch or a deletion.
 */
#include "internal/operations/mcservice/panels.h"

#include <gtest/gtest.h>

#include "internal/operations/mcservice/instances.h"
#include "internal/operations/mcservice/tasks.h"
#include "internal/store/bakdata.h"
#include "internal/store/task_log.h"
#include "tests/free_port.h"
#include "tests/store_fixture.h"

namespace mcservice {
namespace {

// Supplies short builders for instances, tasks and runs on top of the store fixture, so that a
// test spells out only the values it checks.
class PanelsTest : public testsupport::StoreTest {
 protected:
  // Only name and type vary; the connection values are fixed fillers. A failed save is reported by
  // EXPECT and yields id 0, so the test carries on and later checks may fail as well.
  int64_t Host(const std::string& name, int type) {
    models::DHost h;
    h.Name = name;
    h.Host = "127.0.0.1";
    h.Port = 3306;
    h.Databasetype = type;
    h.User = "root";
    h.Local = 2;
    h.Wmode = 2;
    auto id = SaveInstance(h);
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }
  // The protocol follows from the task type, so the two cannot disagree: an SQL script gets
  // TaskDoSql and any other type gets TaskDataBase. The database list is always the single name
  // "shop".
  int64_t Task(const std::string& name, int64_t host, int task_type, const std::string& spec) {
    TaskForm f;
    f.Name = name;
    f.Spec = spec;
    f.Protocol = task_type == models::TaskExeSql ? models::TaskDoSql : models::TaskDataBase;
    f.TaskType = task_type;
    f.DhostId = static_cast<int>(host);
    f.BakData.DBType = models::BakListedDatabases;
    f.BakData.DBnames = {"shop"};
    auto id = StoreTask(f);
    EXPECT_TRUE(id.ok()) << id.message();
    return id.value_or(0);
  }
  // Creates the log entry first and then overwrites its start time by SQL, so tests can compare
  // fixed times. ASSERT leaves only this helper on failure; the calling test goes on.
  void Run(int64_t task, int status, const std::string& start) {
    models::TaskLog log;
    log.TaskId = static_cast<int>(task);
    log.Status = status;
    auto id = log.Create();
    ASSERT_TRUE(id.ok()) << id.message();
    Raw("UPDATE task_log SET start_time = '" + start + "' WHERE id = " + std::to_string(*id));
  }
  // Makes every write of that kind to the table fail inside the store.
  void Refuse(const std::string& table, const std::string& op) {
    // Table and operation are part of the trigger's name, so one test can refuse several kinds of
    // write. Nothing drops the trigger, so calls that need the write to work must come before it.
    Raw("CREATE TRIGGER refuse_" + op + "_" + table + " BEFORE " + op + " ON " + table +
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }
  // An engine address where nobody listens.
  static std::string NoEngine() { return "127.0.0.1:" + std::to_string(testsupport::FreePort()); }

};

TEST_F(PanelsTest, TaskRowsCarryInstanceKindScheduleAndNewestRun) {
  const int64_t mysql = Host("订单库", models::DbTypeMysql);
  const int64_t mssql = Host("财务库", models::DbTypeMssql);
  const int64_t nightly = Task("nightly", mysql, models::TaskExeBackup, "0 30 02 * * ?");
  const int64_t script = Task("cleanup", mssql, models::TaskExeSql, "0 */15 * * * ?");
  const int64_t orphan = Task("orphan", mssql, models::TaskExeBackup, "0 30 02 * * 1,3,5");
  // A step in the month field has no reading, so this row must show the expression itself.
  const int64_t odd = Task("odd", mysql, models::TaskExeBackup, "0 0 1 1 1/2 *");
  // Gone behind the console's back: its own delete refuses while tasks use it.
  Raw("DELETE FROM d_host WHERE id = " + std::to_string(mssql));
  // The only task switched off, so it alone must come back with enabled false.
  ASSERT_TRUE(DisableTask(static_cast<int>(odd)).ok());
  Run(nightly, models::TaskLogFinish, "2024-03-01 02:30:00");
  // The later of two runs, and a failed one: the row must show this run and not the earlier
  // success.
  Run(nightly, models::TaskLogFailure, "2024-03-02 02:30:00");
  Run(script, models::TaskLogFinish, "2024-03-02 02:45:00");
  // A run still going with a failed attempt: its line is the row's progress.
  const int64_t retrying = Task("retrying", mysql, models::TaskExeBackup, "0 0 3 * * ?");
  Run(retrying, models::TaskLogRunning, "2024-03-02 03:00:00");
  // The attempt's line is written by SQL into the run still marked as running, the state in which
  // the list shows it as progress.
  Raw("UPDATE task_log SET result = '第1次执行失败：备份<shop>失败！IP,端口连接失败！，2024-03-02 03:16:40 重试\n' "
      "WHERE task_id = " + std::to_string(retrying));

  // One expected row. An empty instance goes with a kind without brackets, as for the two tasks
  // whose instance was deleted; an empty time and outcome mean that the task never ran.
  struct Want {
    int64_t id;
    const char *instance, *kind, *schedule, *last_time, *outcome;
    bool failed, enabled;
  };
  // Newest task first, as the service layer lists them.
  const Want want[] = {
      {retrying, "订单库", "数据库备份(mysql)", "每天 03:00", "2024-03-02 03:00:00", "运行中", false, true},
      {odd, "订单库", "数据库备份(mysql)", "0 0 1 1 1/2 *", "", "", false, false},
      {orphan, "", "数据库备份", "每周一、三、五 02:30", "", "", false, true},
      {script, "", "SQL脚本", "每15分钟", "2024-03-02 02:45:00", "成功", false, true},
      {nightly, "订单库", "数据库备份(mysql)", "每天 02:30", "2024-03-02 02:30:00", "失败", true, true},
  };
  const auto rows = TaskRows();
  // A fatal check, because the loop below indexes want by the position in rows.
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Adds the task's name to failures inside the loop, where the line alone would not tell the
    // rows apart.
    SCOPED_TRACE(rows[i].task.Name);
    EXPECT_EQ(rows[i].task.Id, want[i].id);
    EXPECT_EQ(rows[i].instance, want[i].instance);
    EXPECT_EQ(rows[i].kind, want[i].kind);
    EXPECT_EQ(rows[i].schedule, want[i].schedule);
    EXPECT_EQ(rows[i].last_time, want[i].last_time);
    EXPECT_EQ(rows[i].last_outcome.text, want[i].outcome);
    EXPECT_EQ(rows[i].last_outcome.failed, want[i].failed);
    EXPECT_EQ(rows[i].enabled, want[i].enabled);
    // A finished run's output stays out of the list.
    EXPECT_EQ(rows[i].last_progress,
              rows[i].task.Id == retrying ? "第1次执行失败：备份<shop>失败！IP,端口连接失败！，2024-03-02 03:16:40 重试\n" : "");
  }
}

TEST_F(PanelsTest, HostRowsNameTheDatabaseType) {
  // Saved first but expected last: the list gives the newest instance first.
  Host("财务库", models::DbTypeMssql);
  Host("订单库", models::DbTypeMysql);
  const auto rows = HostRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].host.Name, "订单库");
  EXPECT_EQ(rows[0].type_name, "mysql");
  EXPECT_EQ(rows[1].type_name, "sqlserver");
}

TEST_F(PanelsTest, SwitchStoresTheStatusAndStandsWithoutTheEngine) {
  const int64_t id = Task("nightly", Host("订单库", models::DbTypeMysql), models::TaskExeBackup, "0 30 02 * * ?");
  EXPECT_EQ(EnableQuestion(false), "确定停止吗");
  EXPECT_EQ(EnableQuestion(true), "确定开启吗");
  // Nobody listens at this address, so an ok result shows that the engine's failure was ignored.
  auto off = SwitchTask(NoEngine(), id, false);
  ASSERT_TRUE(off.ok()) << off.message();
  EXPECT_EQ(*off, "停止成功！");
  // Reads the column directly, so the check does not depend on the service layer that wrote it.
  EXPECT_EQ(RawOne("SELECT status FROM task WHERE id = " + std::to_string(id)), "0");
  auto on = SwitchTask(NoEngine(), id, true);
  ASSERT_TRUE(on.ok()) << on.message();
  EXPECT_EQ(*on, "开启成功！");
  EXPECT_EQ(RawOne("SELECT status FROM task WHERE id = " + std::to_string(id)), "1");

  // From here on updates of the table abort, so the next switch must return the error instead of a
  // message.
  Refuse("task", "UPDATE");
  EXPECT_FALSE(SwitchTask(NoEngine(), id, false).ok());
}

TEST_F(PanelsTest, DeletionsAndTheirMessages) {
  // The instance has to exist before the task that refers to it; the first deletion below is
  // refused because of that task.
  const int64_t host = Host("订单库", models::DbTypeMysql);
  const int64_t task = Task("nightly", host, models::TaskExeBackup, "0 30 02 * * ?");
  EXPECT_EQ(DeleteTaskQuestion("nightly"), "确定删除任务nightly吗?");
  EXPECT_EQ(DeleteHostQuestion("订单库"), "确定删除实例订单库吗?");
  // The instance of a task stays until the task goes; the refusal names the task.
  const auto in_use = DeleteHost(host);
  EXPECT_FALSE(in_use.deleted);
  EXPECT_EQ(in_use.message, "删除失败：不能删除实例“订单库”：任务“nightly”在使用它，请先修改或删除这些任务");
  // The refusal must leave the row in place, not merely report a failure.
  EXPECT_EQ(RawOne("SELECT count(*) FROM d_host"), "1");
  // An unreachable engine does not stop the deletion.
  EXPECT_TRUE(DeleteTaskAndTellEngine(NoEngine(), task).ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM task"), "0");

  // The same call as before now succeeds, because the task that held the instance is gone.
  const auto gone = DeleteHost(host);
  EXPECT_TRUE(gone.deleted);
  EXPECT_EQ(gone.message, "删除成功");
  const int64_t kept = Host("财务库", models::DbTypeMssql);
  // No task uses this instance yet, so the failure below comes from the store and not from the
  // check for tasks in use.
  Refuse("d_host", "DELETE");
  const auto refused = DeleteHost(kept);
  EXPECT_FALSE(refused.deleted);
  EXPECT_EQ(refused.message.rfind("删除失败：", 0), 0u) << refused.message;
  // Requires some reason after the prefix without fixing the store's wording.
  EXPECT_GT(refused.message.size(), std::string("删除失败：").size());

  // Created only now, since a task on this instance would have made the refusal above ambiguous.
  // The trigger on d_host blocks deletes there and does not hinder this insert.
  const int64_t other = Task("weekly", kept, models::TaskExeBackup, "0 30 02 * * 1");
  Refuse("task", "DELETE");
  EXPECT_FALSE(DeleteTaskAndTellEngine(NoEngine(), other).ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM task"), "1");
}

TEST_F(PanelsTest, RunNowWithTheEngineDownSaysWhy) {
  // Never stored: the message needs only the id to ask the engine and the name for its text.
  models::Task t;
  t.Id = 7;
  t.Name = "nightly";
  // Kept in a variable because each call of NoEngine asks for a port again, and the message is
  // compared with this very address.
  const std::string engine = NoEngine();
  const PageSaid said = RunNowMessage(engine, t);
  EXPECT_FALSE(said.ok);
  const std::string& msg = said.message;
  EXPECT_EQ(msg.rfind("手动备份失败：", 0), 0u) << msg;
  EXPECT_NE(msg.find(engine), std::string::npos) << msg;
}

TEST_F(PanelsTest, CopyIsANewTaskWithANameOfItsOwn) {
  const int64_t id = Task("nightly", Host("订单库", models::DbTypeMysql), models::TaskExeBackup, "0 30 02 * * ?");
  const auto rows = TaskRows();
  ASSERT_EQ(rows.size(), 1u);
  const models::Task copy = CopyAsNewTask(rows[0].task);
  EXPECT_EQ(copy.Id, 0);
  EXPECT_TRUE(copy.Created.empty());
  EXPECT_EQ(copy.Name, "nightly-副本");
  // The settings must survive the copy unchanged; only identity, times and name differ.
  EXPECT_EQ(copy.Spec, rows[0].task.Spec);
  EXPECT_EQ(copy.BakData, rows[0].task.BakData);
  EXPECT_EQ(rows[0].task.Id, id);
}

}  // namespace
}  // namespace mcservice
