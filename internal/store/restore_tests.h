// Restore tests of a task's backups in the store: the task's setting (when to test, into which
// instance, under which scratch name), the row counts of each table a backup holds, and the
// report of every test with one row per table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utils/status.h"

namespace models {

enum RestoreTestKind : int64_t {
  RestoreTestOff = 0,
  RestoreTestAfterBackup = 1,  // after every successful backup run
  RestoreTestWeekly = 2,       // Day: 0 (Sunday) to 6
  RestoreTestMonthly = 3,      // Day: 1 to 31 (a shorter month skips it)
};

// The scratch database's name: the pattern with each "<database>" replaced by the source's name.
inline constexpr const char* kDatabasePlaceholder = "<database>";
inline constexpr const char* kDefaultScratchPattern = "<database>_verify";

struct RestoreTestPlan {
  int64_t Id = 0;
  int64_t TaskId = 0;
  int64_t Kind = RestoreTestOff;
  int64_t Day = 0;
  std::string Time;  // "HH:MM" of a weekly or monthly test
  int64_t InstanceId = 0;  // 0: the task's own instance
  std::string ScratchPattern = kDefaultScratchPattern;
};

// A table of a backup and the rows its dump writes.
struct BackupTableRows {
  int64_t Id = 0;
  int64_t BackupId = 0;
  std::string TableName;
  int64_t Rows = 0;
};

enum RestoreTestResult : int64_t { RestoreTestRunning = 1, RestoreTestPassed = 2, RestoreTestFailed = 3 };

// The check "OK" of a table that passed; anything else is the reason it did not.
inline constexpr const char* kTableCheckOk = "OK";

struct TestedTable {
  int64_t Id = 0;
  int64_t TestId = 0;
  std::string TableName;
  int64_t Expected = -1;  // -1: not recorded at backup time
  int64_t Found = -1;     // -1: the table is missing or could not be counted
  std::string CheckResult;
};

struct RestoreTest {
  int64_t Id = 0;
  int64_t TaskId = 0;
  int64_t BackupId = 0;
  int64_t RunId = 0;  // the run-log row of the test
  std::string Database;  // the backup's database
  std::string Place;     // the copy used
  int64_t InstanceId = 0;
  std::string Scratch;
  int64_t ScratchDropped = 0;  // 0 while the scratch database may still exist
  std::string StartTime;
  int64_t Seconds = 0;
  int64_t Result = RestoreTestRunning;
  std::string Message;

  // Not stored with the row: the tables, in the dump's order.
  std::vector<TestedTable> Tables;
};

struct RestoreTestFilter {
  int64_t task_id = 0;    // 0: every task
  int64_t backup_id = 0;  // 0: every backup
};

// The task's setting; an "off" setting when none is stored.
utils::Result<RestoreTestPlan> FindRestoreTestPlan(int64_t task_id);
// Stores the task's setting in place of the one it had.
utils::Status SaveRestoreTestPlan(RestoreTestPlan* plan);
// Every setting that is not off.
utils::Result<std::vector<RestoreTestPlan>> ListRestoreTestPlans();

utils::Status RecordTableRows(int64_t backup_id, std::vector<BackupTableRows>* tables);
// In the order they were recorded (the dump's).
utils::Result<std::vector<BackupTableRows>> TableRowsOf(int64_t backup_id);

// Records the test as it stands (running, its scratch name still to drop) before the scratch
// database exists.
utils::Status BeginRestoreTest(RestoreTest* test);
// Stores the result, the duration, the message and the table rows.
utils::Status FinishRestoreTest(RestoreTest* test);
utils::Status MarkScratchDropped(int64_t test_id);
// Newest first, each with its tables.
utils::Result<std::vector<RestoreTest>> ListRestoreTests(const RestoreTestFilter& filter);
// The tests whose scratch database was never dropped (an engine ended during the test).
utils::Result<std::vector<RestoreTest>> ScratchesLeft();

}  // namespace models
