/*
 * Exercises task records against a SQL store: the tests write rows through Create or raw SQL, then
 * compare what the Task calls return with what the columns hold. Raw SQL produces states that the
 * record calls don't offer, such as rows with a deleted time, values of an odd storage type and
 * ids beyond 32 bits. Some tests reach into DHost, TaskLog and ControlCenter as well, because a
 * task list carries its instances, and runs and links refer to a task by its id. Lookups disagree
 * on purpose about a missing row: Detail succeeds with a zero record, while GetStatus fails.
 */
#include "internal/store/task.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

#include "internal/store/db.h"
#include "internal/store/destinations.h"
#include "internal/store/task_log.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

class TaskTest : public testsupport::StoreTest {
 protected:
  // Returns the task after Create has filled in its Id, so callers can use the result as a handle
  // to the stored row. The check is an EXPECT because a gtest ASSERT returns void and can't stand
  // in a function with a return value; a failed insert is therefore reported while the test
  // carries on.
  Task Make(const std::string& name, int status, int level = TaskLevelParent, int64_t dhost = 0) {
    Task t;
    t.Name = name;
    t.Spec = "0 0 1 * * *";
    t.Protocol = TaskDataBase;
    t.Status = status;
    t.Level = level;
    t.DhostId = dhost;
    EXPECT_TRUE(t.Create().ok()) << name;
    return t;
  }
};

TEST_F(TaskTest, CreateStoresEveryFieldAndDetailReadsItBack) {
  Task t;
  t.Name = "nightly";
  t.Level = TaskLevelParent;
  t.DependencyTaskId = "3,4";
  t.DependencyStatus = TaskDependencyStatusWeak;
  t.Spec = "0 30 2 * * *";
  t.Protocol = TaskHTTP;
  t.Command = "http://127.0.0.1/x?a=1";
  t.HttpMethod = TaskHttpMethodPost;
  t.Timeout = 300;
  t.Multi = 0;
  t.RetryTimes = 3;
  t.RetryInterval = 60;
  t.NotifyStatus = 3;
  t.NotifyType = 2;
  t.NotifyReceiverId = "1,2";
  t.NotifyKeyword = "ERROR";
  t.Tag = "db";
  t.Remark = "备注";
  t.Status = Enabled;
  t.DhostId = 7;
  t.TaskType = TaskExeBackup;
  t.DateType = 3;
  // The length is given explicitly because the second byte is zero: built from the literal alone,
  // the string would end after one byte instead of three.
  t.BakData = std::string("\xa1\x00\xff", 3);
  t.SqlText = "SELECT 1;";
  auto id = t.Create();
  ASSERT_TRUE(id.ok()) << id.message();
  // Create writes the new id and the creation time back into the record, so the object can be used
  // at once without another read.
  EXPECT_EQ(t.Id, *id);
  // Nineteen characters is the length of a time written like "2020-01-01 00:00:00".
  EXPECT_EQ(t.Created.size(), 19u);
  EXPECT_EQ(RawOne("SELECT deleted IS NULL FROM task"), "1");
  // SQLite keeps a storage class with each value, so this tells a blob from text even where the
  // bytes read back would be equal.
  EXPECT_EQ(RawOne("SELECT typeof(bak_data) FROM task"), "blob");

  auto got = Task::Detail(t.Id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Name, t.Name);
  EXPECT_EQ(got->DependencyTaskId, "3,4");
  EXPECT_EQ(got->DependencyStatus, TaskDependencyStatusWeak);
  EXPECT_EQ(got->Command, t.Command);
  EXPECT_EQ(got->HttpMethod, TaskHttpMethodPost);
  EXPECT_EQ(got->Timeout, 300);
  EXPECT_EQ(got->Multi, 0);
  EXPECT_EQ(got->RetryTimes, 3);
  EXPECT_EQ(got->RetryInterval, 60);
  EXPECT_EQ(got->NotifyKeyword, "ERROR");
  EXPECT_EQ(got->Remark, "备注");
  EXPECT_EQ(got->DhostId, 7);
  EXPECT_EQ(got->DateType, 3);
  EXPECT_EQ(got->BakData, t.BakData);
  EXPECT_EQ(got->SqlText, t.SqlText);
  EXPECT_EQ(got->Created, t.Created);
  EXPECT_EQ(got->DHost.Id, 0) << "Detail attaches no instance";

  // An unknown id is not an error for Detail. Callers have to test Id for 0, since ok() alone
  // doesn't say that a task was found.
  auto missing = Task::Detail(999);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->Id, 0);
  EXPECT_TRUE(missing->Name.empty());
}

TEST_F(TaskTest, UpdateRecordWritesTheEditableColumnsOnly) {
  Task t = Make("a", Enabled, TaskLevelParent);
  // A known old creation time makes it visible if UpdateRecord were to write the column again.
  Raw("UPDATE task SET created = '2020-01-01 00:00:00'");
  Task edit = t;
  edit.Name = "b";
  edit.Level = TaskLevelChild;
  edit.Status = Disabled;
  edit.Remark = "";
  edit.SqlText = "SELECT 2";
  edit.Tag = "t";
  // The row is chosen by the argument, not by the Id inside the record: the same object called
  // with 12345 further down changes no row, although its own Id still names one.
  auto n = edit.UpdateRecord(t.Id);
  ASSERT_TRUE(n.ok()) << n.message();
  EXPECT_EQ(*n, 1);
  // Status is still 1 although the edit carried Disabled, so saving an edited task can't switch it
  // on or off. The map form of Update does that.
  EXPECT_EQ(Raw("SELECT name, level, status, created, sql_text, tag FROM task"),
            (std::vector<std::vector<std::string>>{{"b", "1", "1", "2020-01-01 00:00:00", "SELECT 2", "t"}}));
  EXPECT_EQ(*edit.UpdateRecord(12345), 0);
}

TEST_F(TaskTest, UpdateByMapChangesExactlyTheNamedColumns) {
  Task t = Make("a", Enabled);
  auto n = t.Update(t.Id, {{"status", int64_t{Disabled}}});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(Raw("SELECT status, name FROM task"), (std::vector<std::vector<std::string>>{{"0", "a"}}));

  // A key becomes part of the statement's text, where no bound parameter can stand, so one that
  // names no column has to be refused. The count at the end shows that the table and its row
  // survived.
  auto bad = t.Update(t.Id, {{"status = 1; DROP TABLE task; --", int64_t{1}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.message().find("no column named"), std::string::npos) << bad.message();
  // An empty map is an error, not an update of zero columns that succeeds.
  EXPECT_FALSE(t.Update(t.Id, {}).ok());
  EXPECT_EQ(RawOne("SELECT count(*) FROM task"), "1");
}

TEST_F(TaskTest, NameExistCountsEnabledTasksOnly) {
  Task enabled = Make("enabled", Enabled);
  Make("disabled", Disabled);
  struct Case {
    std::string name;
    int64_t id;
    bool want;
  };
  // The id names a task to leave out of the search, so that a task being edited doesn't clash with
  // its own name. With 0, -1 or an id that no task has, nothing is left out and "enabled" is
  // found; with the task's own id it is not. The name is compared with case, so "ENABLED" is free.
  const std::vector<Case> cases = {
      {"enabled", 0, true},   {"enabled", -1, true},  {"enabled", enabled.Id, false}, {"enabled", enabled.Id + 100, true},
      {"disabled", 0, false}, {"unknown", 0, false},  {"ENABLED", 0, false},
  };
  for (const auto& c : cases) {
    auto got = Task().NameExist(c.name, c.id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.name << " id " << c.id;
  }
}

TEST_F(TaskTest, GetStatusOfADeletedTaskIsNotExist) {
  Task t = Make("a", Enabled);
  // A separate empty record shows that GetStatus fills the object it is called on besides
  // returning the status.
  Task probe;
  auto st = probe.GetStatus(t.Id);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(*st, Enabled);
  EXPECT_EQ(probe.Name, "a") << "the record is filled";
  ASSERT_EQ(*t.Delete(t.Id), 1);
  // Unlike Detail, GetStatus reports a missing row as a failure, so a deleted task can't be
  // mistaken for one whose status is 0.
  auto gone = probe.GetStatus(t.Id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.message(), "not exist");
  EXPECT_EQ(RawOne("SELECT count(*) FROM task"), "0") << "deleting removes the row";
}

TEST_F(TaskTest, RowsWithADeletedTimeAreInvisible) {
  Task hidden = Make("hidden", Enabled);
  Task zero = Make("zero", Enabled);
  Raw("UPDATE task SET deleted = '2024-01-01 00:00:00' WHERE name = 'hidden'");
  // The year 1 time stands for "not deleted" just as NULL does, so this row has to stay visible
  // while the one with a real time disappears.
  Raw("UPDATE task SET deleted = '0001-01-01 00:00:00' WHERE name = 'zero'");
  EXPECT_EQ(Task::Detail(hidden.Id)->Id, 0);
  EXPECT_EQ(Task::Detail(zero.Id)->Id, zero.Id);
  EXPECT_EQ(Task::ListAll()->size(), 1u);
  EXPECT_EQ(Task::ActiveList(1, 1000)->size(), 1u);
  EXPECT_FALSE(*Task().NameExist("hidden", 0));
}

TEST_F(TaskTest, ActiveListPagesEnabledTasksInStoreOrder) {
  // 2500 enabled tasks, with disabled ones between them.
  Raw("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO task (name, spec, protocol, command, status, created, task_type, res_one, res_two, res_three, "
      "res_four) SELECT 't' || i, '* * * * * *', 1, '', CASE WHEN i % 6 = 0 THEN 0 ELSE 1 END, '2024-01-01 00:00:00', "
      "1, '', '', '', '' FROM n");
  // Every sixth of the 3000 rows is disabled, which takes away 500 and leaves 2500.
  ASSERT_EQ(RawOne("SELECT count(*) FROM task WHERE status = 1"), "2500");
  // Pages count from 1. The 2500 tasks fill two pages and half of a third, and the page past the
  // end is an empty success, not an error.
  const std::vector<size_t> want = {1000, 1000, 500, 0};
  // Carried across pages, so the strict comparison below proves rising ids over the whole run and
  // catches a task repeated on two pages.
  int64_t last_id = 0;
  std::vector<int64_t> by_offset;
  for (size_t page = 1; page <= want.size(); ++page) {
    auto got = Task::ActiveList(static_cast<int64_t>(page), 1000);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->size(), want[page - 1]) << "page " << page;
    for (const auto& t : *got) {
      EXPECT_EQ(t.Status, Enabled);
      EXPECT_GT(t.Id, last_id);
      last_id = t.Id;
      by_offset.push_back(t.Id);
    }
  }

  // Paging by the last id read gives the same tasks, and a task deleted between two pages does
  // not make the next page skip one.
  std::vector<int64_t> by_id;
  // The last id read is the cursor for the next page, and an empty page ends the loop.
  for (int64_t after = 0;;) {
    auto got = Task::ActiveListAfter(after, 1000);
    ASSERT_TRUE(got.ok()) << got.message();
    if (got->empty()) break;
    // Done once, after the first page, which ends at id 1199 because five of every six ids are
    // enabled. Paging by offset would now skip 1000 of the remaining rows and begin at 1202,
    // losing 1201; asking for ids after 1199 still begins at 1201.
    if (after == 0) Raw("UPDATE task SET deleted = '2024-01-01 00:00:00' WHERE id = 1");
    for (const auto& t : *got) by_id.push_back(t.Id);
    after = got->back().Id;
  }
  // Task 1 is in both lists, since it had been read before its deleted time was set.
  EXPECT_EQ(by_id, by_offset);
}

TEST_F(TaskTest, ListsAttachTheInstanceOrAZeroOneWhenItIsGone) {
  DHost host;
  host.Name = "mysql-1";
  host.Password = "pw";
  ASSERT_TRUE(host.Create().ok());
  DHost gone;
  gone.Name = "old";
  ASSERT_TRUE(gone.Create().ok());
  Make("with", Enabled, TaskLevelParent, host.Id);
  Make("orphan", Enabled, TaskLevelParent, gone.Id);
  Make("none", Enabled);
  // The instance goes only after "orphan" was stored with its id, which leaves a task that points
  // to a row no longer there.
  ASSERT_EQ(*gone.Delete(gone.Id), 1);

  // Page 0 with size 0 gives all three tasks here, not an empty page.
  auto tasks = Task::ActiveList(0, 0);
  ASSERT_TRUE(tasks.ok()) << tasks.message();
  ASSERT_EQ(tasks->size(), 3u);
  EXPECT_EQ((*tasks)[0].DHost.Name, "mysql-1");
  EXPECT_EQ((*tasks)[0].DHost.Password, "pw");
  EXPECT_EQ((*tasks)[1].DHost.Id, 0);
  EXPECT_EQ((*tasks)[2].DHost.Id, 0);

  auto all = Task::ListAll();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  // ListAll runs the opposite way to ActiveList, which returned "with" first above.
  EXPECT_EQ(all->front().Name, "none") << "newest first";
  EXPECT_EQ(all->front().DHost.Id, 0);
}

TEST_F(TaskTest, InstanceWhosePasswordDoesNotDecryptNeverHidesATask) {
  DHost lost;
  lost.Name = "lost";
  lost.Password = "old";
  ASSERT_TRUE(lost.Create().ok());
  DHost fine;
  fine.Name = "fine";
  fine.Password = "clear";
  ASSERT_TRUE(fine.Create().ok());
  // SQLite's substr counts from 1, so position 6 is the first character after the five of "enc1:".
  // The value keeps its prefix and the next eight characters but has the rest replaced, so it
  // still looks encrypted and can't be decrypted.
  Raw("UPDATE d_host SET password = 'enc1:' || substr(password, 6, 8) || 'AAAA' WHERE name = 'lost'");
  const Task main_task = Make("main", Enabled, TaskLevelParent, lost.Id);
  Make("other", Enabled, TaskLevelParent, fine.Id);
  const Task child = Make("child", Enabled, TaskLevelChild, lost.Id);

  auto active = Task::ActiveList(1, 1000);
  ASSERT_TRUE(active.ok()) << active.message();
  ASSERT_EQ(active->size(), 3u);
  EXPECT_EQ(active->at(0).Id, main_task.Id);
  // The list keeps the task and marks its instance, with an empty password beside the flag. Code
  // that uses the instance has to look at the flag, because an empty password alone could also be
  // a real setting.
  EXPECT_TRUE(active->at(0).DHost.SecretUnreadable);
  EXPECT_EQ(active->at(0).DHost.Password, "");
  EXPECT_FALSE(active->at(1).DHost.SecretUnreadable);
  EXPECT_EQ(active->at(1).DHost.Password, "clear");
  auto after = Task::ActiveListAfter(0, 1000);
  ASSERT_TRUE(after.ok()) << after.message();
  EXPECT_EQ(after->size(), 3u);
  // The child shares the damaged instance, so the dependency path is held to the same rule as the
  // two active lists.
  auto children = Task::GetDependencyTaskList(std::to_string(child.Id));
  ASSERT_TRUE(children.ok()) << children.message();
  ASSERT_EQ(children->size(), 1u);
  EXPECT_TRUE(children->front().DHost.SecretUnreadable);
  EXPECT_FALSE(DHost::Detail(lost.Id).ok()) << "the run's own read of the instance still fails";
}

// SQLite keeps whatever a writer put in a column: integer fields read REAL, huge and text values
// as defined numbers, saturated at the field's range rather than wrapped.
TEST_F(TaskTest, IntegerFieldsReadEveryStoredValueAsADefinedNumber) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string stored;  // SQL literal
    int want;            // in an int field
    int64_t want_id;     // in an id field
  };
  // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The value 4294967297 is 2^32
  // + 1: it fits the id field exactly but saturates the int field, where wrapping would have given
  // 1. Numeric text follows the same limits, while other text, NULL and a blob read as 0.
  const std::vector<Case> cases = {
      {"7", 7, 7},
      {"2.9", 2, 2},
      {"-2.9", -2, -2},
      {"1e300", kMax, kMax64},
      {"-1e300", kMin, kMin64},
      {"9223372036854775807", kMax, kMax64},
      {"-9223372036854775808", kMin, kMin64},
      {"4294967297", kMax, 4294967297},
      {"'12'", 12, 12},
      {"'99999999999999999999999'", kMax, kMax64},
      {"'-99999999999999999999999'", kMin, kMin64},
      {"'ten'", 0, 0},
      {"NULL", 0, 0},
      {"x'00'", 0, 0},
  };
  const Task t = Make("odd", Enabled);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The same literal goes into an int field and a 64-bit id field, so one read checks both
    // ranges.
    Raw("UPDATE task SET id_one = " + c.stored + ", dhost_id = " + c.stored + " WHERE id = " + std::to_string(t.Id));
    auto got = Task::Detail(t.Id);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->IdOne, c.want);
    EXPECT_EQ(got->DhostId, c.want_id);
  }
  // The last case left a blob in dhost_id, so it is set back to 0 before the list call, which also
  // attaches instances.
  Raw("UPDATE task SET dhost_id = 0, retry_times = 1e300, timeout = -1e300 WHERE id = " + std::to_string(t.Id));
  auto list = Task::ActiveList(1, 10);
  ASSERT_TRUE(list.ok()) << list.message();
  EXPECT_EQ(list->at(0).RetryTimes, kMax);
  EXPECT_EQ(list->at(0).Timeout, kMin);
  // Raw SQL is needed here because the 64-bit TaskId field can't hold 1e300. The id is the largest
  // a row can have, so it must come back exact, while the task id saturates to that same number.
  Raw("INSERT INTO task_log (id, task_id, name, spec, protocol, command) VALUES (9223372036854775807, 1e300, '', '', 1, '')");
  auto logs = TaskLog().List({});
  ASSERT_TRUE(logs.ok()) << logs.message();
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(logs->front().Id, 9223372036854775807);
  EXPECT_EQ(logs->front().TaskId, kMax64);
}

TEST_F(TaskTest, FirstStoreErrorWhileAttachingDropsTheList) {
  Make("with", Enabled, TaskLevelParent, 1);
  // With the table gone, looking up instance 1 is a store error and not merely a missing row. A
  // missing row gives a zero instance, but this must fail the whole call, or a broken store would
  // look like tasks without instances.
  Raw("DROP TABLE d_host");
  auto tasks = Task::ActiveList(1, 1000);
  ASSERT_FALSE(tasks.ok());
  EXPECT_NE(tasks.message().find("no such table: d_host"), std::string::npos) << tasks.message();
}

TEST_F(TaskTest, DependencyListReturnsOnlyExistingChildTasks) {
  DHost host;
  host.Name = "h";
  ASSERT_TRUE(host.Create().ok());
  Task parent = Make("parent", Enabled);
  Task child1 = Make("child1", Enabled, TaskLevelChild, host.Id);
  Task child2 = Make("child2", Disabled, TaskLevelChild);
  // Collects ids into a set so that the comparison doesn't depend on the order of the list. It
  // dereferences the result, so ok() has to be checked first.
  const auto ids = [](const utils::Result<std::vector<Task>>& r) {
    std::set<int64_t> out;
    for (const auto& t : *r) out.insert(t.Id);
    return out;
  };
  struct Case {
    std::string ids;
    std::set<int64_t> want;
  };
  // The parent's id and the unknown 999 are dropped silently, leaving child1 alone. A disabled
  // child is still returned, and text that is no id gives an empty list instead of an error.
  const std::vector<Case> cases = {
      {"", {}},
      {std::to_string(child1.Id) + "," + std::to_string(child2.Id), {child1.Id, child2.Id}},
      {std::to_string(parent.Id) + "," + std::to_string(child1.Id) + ",999", {child1.Id}},
      {std::to_string(child2.Id), {child2.Id}},
      {"0", {}},
      {"x,", {}},
  };
  for (const auto& c : cases) {
    auto got = Task::GetDependencyTaskList(c.ids);
    ASSERT_TRUE(got.ok()) << c.ids << ": " << got.message();
    EXPECT_EQ(ids(got), c.want) << c.ids;
  }
  auto with_host = Task::GetDependencyTaskList(std::to_string(child1.Id));
  EXPECT_EQ(with_host->front().DHost.Name, "h");

  // This has to stay last in the test, since any later read would find no store.
  SetCurrentStore(nullptr);
  EXPECT_TRUE(Task::GetDependencyTaskList("").ok()) << "an empty list never touches the store";
}

// 2^32 + 1, whose low 32 bits name row 1, and 2^33 + 1, which names no row but has the same low bits:
// an id cut to 32 bits anywhere would reach row 1.
constexpr int64_t kHigh = 4294967297;
constexpr int64_t kNone = 8589934593;

// A task, its instance, its runs and its links above the 32-bit range, next to the same records with
// id 1: every path by task id or foreign id reaches its own row.
TEST_F(TaskTest, IdsAboveThe32BitRangeReachOnlyTheirOwnTaskInstanceRunsAndLinks) {
  for (const char* name : {"db-low", "db-high"}) {
    DHost h;
    h.Name = name;
    ASSERT_TRUE(h.Create().ok());
  }
  // Both rows are created with ordinary ids and one is then moved by name, which leaves id 1 to
  // the low row as the one a shortened id would hit.
  Raw("UPDATE d_host SET id = " + std::to_string(kHigh) + " WHERE name = 'db-high'");
  Make("low", Enabled, TaskLevelChild, 1);
  Make("high", Enabled, TaskLevelChild, kHigh);
  Raw("UPDATE task SET id = " + std::to_string(kHigh) + " WHERE name = 'high'");
  // Gives "name/status", or an empty string when the row is gone, so one comparison covers both
  // columns.
  const auto task_row = [&](int64_t id) {
    const auto rows = Raw("SELECT name, status FROM task WHERE id = " + std::to_string(id));
    return rows.empty() ? std::string() : rows[0][0] + "/" + rows[0][1];
  };

  auto high = Task::Detail(kHigh);
  ASSERT_TRUE(high.ok()) << high.message();
  EXPECT_EQ(high->Name, "high");
  EXPECT_EQ(high->DhostId, kHigh);
  EXPECT_EQ(Task::Detail(kNone)->Id, 0);
  EXPECT_EQ(*Task().GetStatus(kHigh), Enabled);
  EXPECT_EQ(Task().GetStatus(kNone).message(), "not exist");
  EXPECT_FALSE(*Task().NameExist("high", kHigh)) << "its own name";
  EXPECT_TRUE(*Task().NameExist("low", kHigh));

  auto active = Task::ActiveList(1, 10);
  ASSERT_TRUE(active.ok()) << active.message();
  ASSERT_EQ(active->size(), 2u);
  EXPECT_EQ(active->at(1).Id, kHigh);
  EXPECT_EQ(active->at(1).DHost.Name, "db-high");
  auto after = Task::ActiveListAfter(1, 10);
  ASSERT_TRUE(after.ok()) << after.message();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().Id, kHigh);
  // Cut to 32 bits, this cursor would be 1 and the high task would come back again, so a paging
  // loop would never end.
  EXPECT_TRUE(Task::ActiveListAfter(kHigh, 10)->empty());
  // Here the ids travel as text. If parsing shortened them, both would become 1 and the list would
  // hold the low task.
  auto children = Task::GetDependencyTaskList(std::to_string(kHigh) + "," + std::to_string(kNone));
  ASSERT_TRUE(children.ok()) << children.message();
  ASSERT_EQ(children->size(), 1u);
  EXPECT_EQ(children->front().DHost.Name, "db-high");

  // Runs and links carry the task id (and the destination id) as foreign ids.
  for (const int64_t task : {int64_t{1}, kHigh}) {
    TaskLog log;
    log.TaskId = task;
    ASSERT_TRUE(log.Create().ok());
    ControlCenter link;
    link.TaskId = task;
    link.Type = DestFtp;
    link.DestinationId = task;
    ASSERT_TRUE(link.Create().ok());
  }
  // The run is found by its task id before its own id is moved, so afterwards both columns hold
  // the high value and both are tested.
  Raw("UPDATE task_log SET id = " + std::to_string(kHigh) + " WHERE task_id = " + std::to_string(kHigh));
  Raw("UPDATE control_center SET id = " + std::to_string(kHigh) + " WHERE xid = " + std::to_string(kHigh));
  auto logs = TaskLog().List({{"TaskId", kHigh}});
  ASSERT_TRUE(logs.ok()) << logs.message();
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(logs->front().Id, kHigh);
  EXPECT_EQ(logs->front().TaskId, kHigh);
  EXPECT_EQ(*TaskLog().Total({{"TaskId", kNone}}), 0);
  EXPECT_EQ(*TaskLog().Update(kNone, {{"result", std::string("x")}}), 0);
  EXPECT_EQ(*TaskLog().Update(kHigh, {{"result", std::string("x")}}), 1);
  // The inner ORDER BY fixes the order of joining: the low run's result is still empty and the
  // high run's is "x", hence "|x".
  EXPECT_EQ(RawOne("SELECT group_concat(result, '|') FROM (SELECT result FROM task_log ORDER BY id)"), "|x");

  auto links = ControlCenter().List({{"Xid", kHigh}});
  ASSERT_TRUE(links.ok()) << links.message();
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ(links->front().DestinationId, kHigh);
  struct Case {
    int64_t xid, tid;
    bool want;
  };
  // Two cases pair a high id with a low one, so a match on one side alone must not count. If ids
  // were shortened, all four pairs would become 1 and 1 and be found.
  for (const Case& c : std::vector<Case>{{kHigh, kHigh, true}, {kHigh, 1, false}, {1, kHigh, false}, {kNone, kNone, false}})
    EXPECT_EQ(*ControlCenter().CenterTargetExists(c.xid, DestFtp, c.tid), c.want) << c.xid << " " << c.tid;
  ControlCenter link;
  ASSERT_TRUE(link.Find(kHigh).ok());
  EXPECT_EQ(link.TaskId, kHigh);
  // The id without a row is tried first: shortened, it would delete link 1, which the last check
  // expects to be still there.
  EXPECT_EQ(*ControlCenter().Delete(kNone), 0);
  EXPECT_EQ(*ControlCenter().Delete(kHigh), 1);
  EXPECT_EQ(RawOne("SELECT group_concat(id) FROM control_center"), "1");

  // Edits and deletes by task id.
  Task edit = *high;
  edit.Name = "edited";
  // The record still carries kHigh as its own Id, yet nothing changes, because the argument alone
  // selects the row.
  EXPECT_EQ(*edit.UpdateRecord(kNone), 0);
  EXPECT_EQ(*edit.UpdateRecord(kHigh), 1);
  EXPECT_EQ(*Task().Update(kNone, {{"status", int64_t{Disabled}}}), 0);
  EXPECT_EQ(*Task().Update(kHigh, {{"status", int64_t{Disabled}}}), 1);
  EXPECT_EQ(task_row(kHigh), "edited/0");
  EXPECT_EQ(task_row(1), "low/1");
  EXPECT_EQ(*Task().Delete(kNone), 0);
  EXPECT_EQ(*Task().Delete(kHigh), 1);
  EXPECT_EQ(RawOne("SELECT group_concat(id) FROM task"), "1");
}

}  // namespace
}  // namespace models
