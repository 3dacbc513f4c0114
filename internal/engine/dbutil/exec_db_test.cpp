/*
 * Checks the refusals of ExecDb: each case pairs a task with a storage path and expects a failure
 * with a given message start and error kind. The tasks run against a temporary store holding one
 * Oracle instance, a kind ExecDb does not back up, so even the case with a readable selection, an
 * existing instance and a storage path ends in an error.
 */
#include <gtest/gtest.h>

#include "internal/base/utils/format.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/store/bakdata.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"

namespace dbutil {
namespace {

// Tasks that cannot be backed up end before any database is touched, with a reason.
TEST(ExecDb, UnusableTasksFailWithTheirReason) {
  auto store = testsupport::BackupStore::Create();
  ASSERT_TRUE(store.ok()) << store.message();
  models::DHost oracle;
  oracle.Name = "ora";
  oracle.Host = "db";
  oracle.Databasetype = models::DbTypeOracle;
  auto added = (*store)->AddInstance(oracle);
  ASSERT_TRUE(added.ok());
  const int64_t ora = added->Id;
  const std::string listed = models::EncodeBakData(models::BackupSelection{{"sales"}, models::BakListedDatabases, {}});

  struct Case {
    const char* what;
    int64_t dhost_id;
    std::string bak_data;
    std::string store_path;
    std::string error;
    utils::ErrorKind kind;  // each is one that no retry can mend
  };
  using utils::ErrorKind;
  // The order of the checks is tested too. The selection cases use the Oracle instance, yet expect
  // the selection's reason and not the unknown database type; the case without a storage path
  // likewise expects the folder's reason first.
  const std::vector<Case> cases = {
      {"unreadable selection", ora, "\xff\x00garbage", "/srv/b", "the backup selection of task t cannot be read: ",
       ErrorKind::kInvalid},
      {"no selection type", ora, models::EncodeBakData(models::BackupSelection{{"sales"}, 7, {}}), "/srv/b",
       "task t has no backup selection (selection type 7)", ErrorKind::kInvalid},
      {"empty list", ora, models::EncodeBakData(models::BackupSelection{{}, models::BakListedDatabases, {}}), "/srv/b",
       "task t selects no database to back up", ErrorKind::kInvalid},
      {"missing instance", 999, listed, "/srv/b", "instance 999 does not exist", ErrorKind::kNotFound},
      {"no store path", ora, listed, "", kNoBackupFolderText, ErrorKind::kInvalid},
      {"neither SQL Server nor MySQL", ora, listed, (*store)->dir() + "/b", kUnknownDbTypeText, ErrorKind::kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The storage path is a stored setting, not part of the task, so each round sets it anew
    // before the run.
    ASSERT_TRUE(models::GSetting::UpdateStorePath(c.store_path).ok());
    models::Task task;
    task.Id = 1;
    task.Name = "t";
    task.DhostId = c.dhost_id;
    task.BakData = c.bak_data;
    const utils::Status st = ExecDb(utils::Context::Background(), task, std::chrono::system_clock::now());
    const std::string& message = st.message();
    // Only the start is compared, because the message for an unreadable selection may go on with
    // the decoder's own reason.
    EXPECT_EQ(message.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(st.kind(), c.kind);
  }
}

}  // namespace
}  // namespace dbutil
