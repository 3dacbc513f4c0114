/*
 * Follows restore test plans and reports through the store: saving and replacing a plan, then one
 * test from its first record to its finished report, then creating the tables anew in a store that
 * lacks them. RawOne and Raw work on the tables directly where the functions under test would not
 * show the difference.
 */
#include "internal/store/restore_tests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/store/migration.h"
#include "tests/store_fixture.h"

namespace models {
namespace {

using RestoreTestsStore = testsupport::StoreTest;

TEST_F(RestoreTestsStore, PlanIsOffUntilSavedAndASaveReplacesTheTasksPlan) {
  auto none = FindRestoreTestPlan(4);
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_EQ(none->Kind, RestoreTestOff);
  EXPECT_EQ(none->ScratchPattern, kDefaultScratchPattern);

  // The leading 0 is the row id, which the insert assigns; 4 is the task.
  RestoreTestPlan weekly{0, 4, RestoreTestWeekly, 1, "04:00", 9, "<database>_check"};
  ASSERT_TRUE(SaveRestoreTestPlan(&weekly).ok());
  RestoreTestPlan other{0, 5, RestoreTestAfterBackup, 0, "", 0, kDefaultScratchPattern};
  ASSERT_TRUE(SaveRestoreTestPlan(&other).ok());
  // Saved for task 4 again, so it must take the place of the weekly plan; the row count below
  // shows that the old one is gone.
  RestoreTestPlan monthly{0, 4, RestoreTestMonthly, 28, "23:30", 0, kDefaultScratchPattern};
  ASSERT_TRUE(SaveRestoreTestPlan(&monthly).ok());

  auto found = FindRestoreTestPlan(4);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Kind, RestoreTestMonthly);
  EXPECT_EQ(found->Day, 28);
  EXPECT_EQ(found->Time, "23:30");
  EXPECT_EQ(RawOne("SELECT count(*) FROM restore_test_plan WHERE task_id = 4"), "1");

  // Turning task 5 off keeps a row for it, which the listing must skip, leaving task 4 alone.
  RestoreTestPlan off{0, 5, RestoreTestOff, 0, "", 0, kDefaultScratchPattern};
  ASSERT_TRUE(SaveRestoreTestPlan(&off).ok());
  auto active = ListRestoreTestPlans();
  ASSERT_TRUE(active.ok());
  ASSERT_EQ(active->size(), 1u);
  EXPECT_EQ(active->front().TaskId, 4);
}

TEST_F(RestoreTestsStore, TestIsRecordedBeforeItsScratchExistsAndReportedWithItsTables) {
  // The backup ids are 0 here, so reading the rows back under 12 shows that RecordTableRows fills
  // them in.
  std::vector<BackupTableRows> rows{{0, 0, "items", 500}, {0, 0, "orders", 3000}};
  ASSERT_TRUE(RecordTableRows(12, &rows).ok());
  auto read = TableRowsOf(12);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(read->at(1).TableName, "orders");
  EXPECT_EQ(read->at(1).Rows, 3000);

  RestoreTest test;
  test.TaskId = 3;
  test.BackupId = 12;
  test.Database = "shop";
  test.Scratch = "shop_verify";
  test.StartTime = "2026-12-18 04:00:00";
  ASSERT_TRUE(BeginRestoreTest(&test).ok());
  // Nothing but BeginRestoreTest has run, as if the process had ended during the test: the scratch
  // name must already be findable.
  auto left = ScratchesLeft();
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().Scratch, "shop_verify");
  EXPECT_EQ(left->front().Result, RestoreTestRunning);

  test.Place = "ftp:2";
  test.Result = RestoreTestFailed;
  test.Seconds = 7;
  test.Message = "orders: expected 3000 rows, found 2999";
  // The check of "orders" is OK although 2999 rows were found instead of 3000: the store keeps
  // counts, check and result as given and derives none from another.
  test.Tables = {{0, 0, "items", 500, 500, kTableCheckOk}, {0, 0, "orders", 3000, 2999, kTableCheckOk}};
  ASSERT_TRUE(FinishRestoreTest(&test).ok());
  // Uses the id that BeginRestoreTest wrote into the test.
  ASSERT_TRUE(MarkScratchDropped(test.Id).ok());
  left = ScratchesLeft();
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());

  RestoreTest later;
  later.TaskId = 3;
  later.BackupId = 13;
  ASSERT_TRUE(BeginRestoreTest(&later).ok());
  // The filter's fields are the task id, then the backup id; 0 leaves that one open.
  auto of_backup = ListRestoreTests({0, 12});
  ASSERT_TRUE(of_backup.ok());
  ASSERT_EQ(of_backup->size(), 1u);
  const RestoreTest& got = of_backup->front();
  EXPECT_EQ(got.Place, "ftp:2");
  EXPECT_EQ(got.Result, RestoreTestFailed);
  EXPECT_EQ(got.Message, test.Message);
  ASSERT_EQ(got.Tables.size(), 2u);
  EXPECT_EQ(got.Tables[1].Found, 2999);
  auto of_task = ListRestoreTests({3, 0});
  ASSERT_TRUE(of_task.ok());
  ASSERT_EQ(of_task->size(), 2u);
  EXPECT_EQ(of_task->front().BackupId, 13);  // newest first

  // No row has id 999, so the update changes nothing and the call must report that instead of
  // succeeding.
  RestoreTest unknown;
  unknown.Id = 999;
  EXPECT_EQ(FinishRestoreTest(&unknown).kind(), utils::ErrorKind::kNotFound);
}

TEST_F(RestoreTestsStore, AnOlderStoreGetsTheTablesAtStart) {
  // Dropping the tables imitates a store created before they existed.
  for (const char* table : {"restore_test_plan", "backup_table_rows", "restore_test", "restore_test_table"})
    Raw(std::string("DROP TABLE ") + table);
  ASSERT_TRUE(Migration::Repair().ok());
  RestoreTestPlan plan{0, 1, RestoreTestAfterBackup, 0, "", 0, kDefaultScratchPattern};
  EXPECT_TRUE(SaveRestoreTestPlan(&plan).ok());
  // Saving a plan proves only that its own table is back, so another one is looked up by name.
  EXPECT_EQ(RawOne("SELECT count(*) FROM sqlite_master WHERE name = 'restore_test_table'"), "1");
}

}  // namespace
}  // namespace models
