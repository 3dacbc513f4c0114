/*
 * Keeps restore test plans, the row counts of backups and the reports of restore tests. A test is
 * inserted by BeginRestoreTest, gets its outcome and table rows from FinishRestoreTest under the
 * same id, and is flagged by MarkScratchDropped; until then ScratchesLeft lists it if it names a
 * scratch database. Writes made of several statements run in one transaction.
 */
#include "internal/store/restore_tests.h"

#include "internal/base/utils/format.h"
#include "internal/store/schema.h"

namespace models {
namespace {

// The table rows of the tests, in the order they were recorded.
utils::Status LoadTables(std::vector<RestoreTest>* tests) {
  // Runs one query per test, so the cost of a listing grows with the number of tests.
  for (RestoreTest& t : *tests) {
    auto rows = Select(TestedTableTable(), Where().And("test_id = ?", {{t.Id}}), " ORDER BY id");
    if (!rows.ok()) return rows.status();
    t.Tables = std::move(*rows);
  }
  return utils::Status::Ok();
}

}  // namespace

utils::Result<RestoreTestPlan> FindRestoreTestPlan(int64_t task_id) {
  auto rows = Select(RestoreTestPlanTable(), Where().And("task_id = ?", {{task_id}}), " ORDER BY id DESC LIMIT 1");
  if (!rows.ok()) return rows.status();
  if (rows->empty()) {
    // The default plan is off; the task id is filled in so that the caller can change the plan and
    // save it.
    RestoreTestPlan off;
    off.TaskId = task_id;
    return off;
  }
  return rows->front();
}

utils::Status SaveRestoreTestPlan(RestoreTestPlan* plan) {
  // Delete and insert share a transaction, so a failed insert does not cost the task its former
  // plan. A plan that is off is stored as a row too.
  return WriteTransaction([&](Lease& tx) -> utils::Status {
    auto gone = tx->Exec("DELETE FROM restore_test_plan WHERE task_id = ?", {{plan->TaskId}});
    if (!gone.ok()) return gone.status();
    return Insert(tx, RestoreTestPlanTable(), plan).status();
  });
}

utils::Result<std::vector<RestoreTestPlan>> ListRestoreTestPlans() {
  return Select(RestoreTestPlanTable(), Where().And("kind != ?", {{int64_t{RestoreTestOff}}}), " ORDER BY task_id");
}

utils::Status RecordTableRows(int64_t backup_id, std::vector<BackupTableRows>* tables) {
  return WriteTransaction([&](Lease& tx) -> utils::Status {
    for (BackupTableRows& t : *tables) {
      // Overwrites whatever backup id the caller left in the row.
      t.BackupId = backup_id;
      if (auto id = Insert(tx, BackupTableRowsTable(), &t); !id.ok()) return id.status();
    }
    return utils::Status::Ok();
  });
}

utils::Result<std::vector<BackupTableRows>> TableRowsOf(int64_t backup_id) {
  return Select(BackupTableRowsTable(), Where().And("backup_id = ?", {{backup_id}}), " ORDER BY id");
}

utils::Status BeginRestoreTest(RestoreTest* test) {
  return Insert(RestoreTestTable(), test).status();
}

utils::Status FinishRestoreTest(RestoreTest* test) {
  return WriteTransaction([&](Lease& tx) -> utils::Status {
    // Sets the outcome columns only; the task, the backup, the scratch name and the start time
    // stay as BeginRestoreTest stored them.
    auto updated = tx->Exec(
        "UPDATE restore_test SET place = ?, seconds = ?, result = ?, message = ?, scratch_dropped = ? WHERE id = ?",
        {{test->Place}, {test->Seconds}, {test->Result}, {test->Message}, {test->ScratchDropped}, {test->Id}});
    if (!updated.ok()) return updated.status();
    // Returning before the inserts keeps table rows from being stored for a test that does not
    // exist.
    if (updated->rows == 0) return utils::Status::NotFound(utils::Sprintf("restore test %d is not recorded", test->Id));
    for (TestedTable& t : test->Tables) {
      t.TestId = test->Id;
      if (auto id = Insert(tx, TestedTableTable(), &t); !id.ok()) return id.status();
    }
    return utils::Status::Ok();
  });
}

utils::Status MarkScratchDropped(int64_t test_id) {
  auto r = ExecWrite("UPDATE restore_test SET scratch_dropped = 1 WHERE id = ?", {{test_id}});
  return r.status();
}

utils::Result<std::vector<RestoreTest>> ListRestoreTests(const RestoreTestFilter& filter) {
  // The conditions are joined, so with both ids set a test must match both; with neither, every
  // test is listed.
  Where where;
  if (filter.task_id > 0) where.And("task_id = ?", {{filter.task_id}});
  if (filter.backup_id > 0) where.And("backup_id = ?", {{filter.backup_id}});
  auto tests = Select(RestoreTestTable(), where, " ORDER BY id DESC");
  if (!tests.ok()) return tests.status();
  if (auto st = LoadTables(&*tests); !st.ok()) return st;
  return tests;
}

utils::Result<std::vector<RestoreTest>> ScratchesLeft() {
  // A test without a scratch name has no database to clean up. The tests come oldest first and
  // their Tables stay empty, as LoadTables is not called.
  return Select(RestoreTestTable(), Where().And("scratch_dropped = 0 AND scratch != ''"), " ORDER BY id");
}

}  // namespace models
