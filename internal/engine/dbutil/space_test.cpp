#include "internal/engine/dbutil/space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/base/utils/format.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/store/bakdata.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/mssql_standin.h"

namespace dbutil {
namespace {
namespace fs = std::filesystem;

void WriteFile(const fs::path& p, size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << std::string(bytes, 'x');
}

// The newest dated folder holding a finished backup of the database decides; within it the newest
// timestamp, dump and archive together. Partial, foreign and other databases' files never count.
TEST(LastBackupSize, NewestFinishedBackupOfTheDatabase) {
  const fs::path root = fs::path(testing::TempDir()) / "space-last" / kBackupRoot;
  fs::remove_all(root.parent_path());
  const std::string tail = "MSSQL/prod/nightly/sales";
  EXPECT_EQ(LastBackupSize(root.string(), tail), 0);

  WriteFile(root / "2025/12/31" / tail / "sales_full_20251231010000.000.bak", 500);
  WriteFile(root / "2026/01/09" / tail / "sales_full_20260109010000.000.bak", 700);
  WriteFile(root / "2026/01/09" / tail / "sales_full_20260109010000.000.7z", 70);
  WriteFile(root / "2026/01/09" / tail / "sales_full_20260109000000.000.bak", 9000);
  // Later days without a finished backup of this database.
  WriteFile(root / "2026/01/10" / tail / "sales_full_20260110010000.000.bak.part-1-1", 5);
  WriteFile(root / "2026/01/10" / tail / "notes.txt", 5);
  WriteFile(root / "2026/01/11/MSSQL/prod/nightly/hr/hr_full_20260111010000.000.bak", 5);
  WriteFile(root / "2026/02/not-a-day" / tail / "sales_full_20260201010000.000.bak", 5);
  EXPECT_EQ(LastBackupSize(root.string(), tail), 770);
  fs::remove_all(root.parent_path());
}

sqldriver::Rows OneHistoryRow() { return {{std::string("srv"), std::string("sa")}}; }

// A whole run on a SQL Server instance with the last backup of 1000 bytes on disk: 1100 bytes free
// are enough, one less fails the run before the server is asked for anything.
TEST(ExecDbFreeSpace, TooLittleRoomEndsTheRunBeforeTheBackup) {
  auto store = testsupport::BackupStore::Create();
  ASSERT_TRUE(store.ok()) << store.message();
  const std::string base = (*store)->dir() + "/store";
  ASSERT_TRUE(models::GSetting::UpdateStorePath(base).ok());
  ASSERT_TRUE(models::GSetting::UpdateIsVerify("0").ok());  // the run counts the server's statements
  models::DHost h;
  h.Name = "prod";
  h.Host = "sql1";
  h.Port = 1433;
  h.User = "sa";
  h.Password = "pw";
  h.Databasetype = models::DbTypeMssql;
  auto host = (*store)->AddInstance(h);
  ASSERT_TRUE(host.ok());
  models::Task task;
  task.Name = "nightly";
  task.Protocol = models::TaskDataBase;
  task.DhostId = host->Id;
  task.BakData = models::EncodeBakData(models::BackupSelection{{"sales", "hr"}, models::BakListedDatabases, {}});
  ASSERT_TRUE(task.Create().ok());
  WriteFile(base + "/MORVIK-BAKTandri/2020/03/04/MSSQL/prod/nightly/sales/sales_full_20200304010000.000.bak", 1000);

  testsupport::ScopedMssqlStandIn server;
  server->on_query = [](const utils::Context&, const testsupport::RecordedQuery&) { return OneHistoryRow(); };
  std::vector<std::string> asked;
  Seams seams = DefaultSeams();
  uint64_t free_bytes = 0;
  seams.free_space = [&](const std::string& folder) -> utils::Result<uint64_t> {
    asked.push_back(folder);
    return free_bytes;
  };
  ScopedSeams scoped(seams);
  const auto when = std::chrono::system_clock::now();
  const std::string folder = getBakPath("sales", when, task).Path;

  free_bytes = 1099;
  EXPECT_EQ(ExecDb(utils::Context::Background(), task, when).message(),
            utils::Sprintf("备份<sales>失败！the backup folder %s has 1099 bytes free, but the last backup of sales took "
                           "1000 bytes and the next one needs 1100 (10 %% more); nothing was written",
                           folder));
  EXPECT_TRUE(server->Executed().empty());
  EXPECT_EQ(asked, std::vector<std::string>{folder});

  // hr has no earlier backup: nothing to go by, so it is not held back.
  free_bytes = 1100;
  const utils::Status st = ExecDb(utils::Context::Background(), task, when);
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(server->Executed().size(), 2u);
  EXPECT_EQ(asked.size(), 2u);
}

TEST(FreeSpace, ReadsTheFileSystemAndNamesAMissingFolder) {
  auto free = FreeSpace(testing::TempDir());
  ASSERT_TRUE(free.ok()) << free.message();
  EXPECT_GT(*free, 0u);
  EXPECT_EQ(FreeSpace("/no/such/folder").message(),
            "the free space of /no/such/folder cannot be read: No such file or directory");
}

}  // namespace
}  // namespace dbutil
