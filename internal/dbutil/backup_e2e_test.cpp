// One backup task from the scheduler's job to every kind of destination, all of them real
// servers: MariaDB with the dump tool, an SMB share, an FTP server and the Qiniu emulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/dbutil/mysql_dump.h"
#include "internal/models/bakdata.h"
#include "internal/models/destinations.h"
#include "internal/models/settings.h"
#include "internal/models/task_log.h"
#include "internal/modules/app/app.h"
#include "internal/service/scheduler.h"
#include "tests/backup_store.h"
#include "tests/ftp_server.h"
#include "tests/mariadb_server.h"
#include "tests/qiniu_server.h"
#include "tests/smb_server.h"

// libsmbclient keeps a few talloc blocks for the life of the process once it was used.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }

namespace dbutil {
namespace {

namespace fs = std::filesystem;

// A copy that is missing reads as empty and so differs from the dump, which is shown below to have
// content. Binary mode makes the comparison byte for byte.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The dump left in the local store is the reference: the task log must say finished, and each of
// the three destinations must hold the same bytes under the same relative path.
TEST(BackupJob, SameBytesOnAShareAnFtpServerAndABucketAndAFinishedTaskLog) {
  auto server = tests::MariaDbServer::Shared();
  ASSERT_TRUE(server.ok()) << server.message();
  // The server is shared and may already hold this data, so each statement tolerates being run
  // again. The non-ASCII item is looked for in the dump later.
  ASSERT_TRUE((*server)->Exec("CREATE DATABASE IF NOT EXISTS shop CHARACTER SET utf8mb4;"
                              "CREATE TABLE IF NOT EXISTS shop.orders (id INT PRIMARY KEY, item VARCHAR(64));"
                              "INSERT IGNORE INTO shop.orders VALUES (1, '账本'), (2, 'ledger');")
                  .ok());
  fixtures::SmbServer smb;
  // Start() returns an error text, so an empty string means the server is up.
  ASSERT_EQ(smb.Start(), "");
  fixtures::FtpServer ftp_server;
  ASSERT_EQ(ftp_server.Start(fixtures::FtpMode::kPlain), "");
  // The same folder as ftp.Path below, and the one the uploaded copy is read from at the end.
  ftp_server.MakeFolder("up");
  fixtures::QiniuServer qiniu_server;
  ASSERT_EQ(qiniu_server.Start(), "");

  auto store = tests::BackupStore::Create();
  ASSERT_TRUE(store.ok()) << store.message();
  const std::string dir = (*store)->dir();
  app::InitEnvIn(dir, app::kVersionText);
  setting::Setting s;
  // Point the upload at the emulator and its own certificate authority, in place of the public
  // service and the system's roots.
  s.TrustedCAFile = qiniu_server.ca_file();
  s.QiniuUcHost = qiniu_server.url();
  app::SetSetting(s);
  setenv("TMPDIR", dir.c_str(), 1);
  // The folder has to exist before the link is made in it. create_symlink throws if the link is
  // already there, so this relies on a fresh folder for each run.
  fs::create_directories(app::GetPaths().DumpDir);
  fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / kDumpToolName);
  // Set before the run, because the dump is searched for under this path afterwards.
  ASSERT_TRUE(models::GSetting::UpdateStorePath(dir + "/store").ok());

  models::DHost host;
  host.Name = "my1";
  host.Host = (*server)->host();
  host.Port = (*server)->port();
  host.User = (*server)->user();
  host.Password = (*server)->password();
  host.Databasetype = models::DbTypeMysql;
  ASSERT_TRUE((*store)->AddInstance(host).ok());
  models::Task task;
  task.Name = "nightly";
  task.Protocol = models::TaskDataBase;
  task.Status = models::Enabled;
  // Takes the instance just added to be number 1, the first in a new store; adding another before
  // it would point the task elsewhere.
  task.DhostId = 1;
  // One listed database gives one dump file, which the count of local files below depends on.
  task.BakData = models::EncodeBakData(models::TBakBobData{{"shop"}, models::BakListedDatabases, {}});
  ASSERT_TRUE(task.Create().ok());

  models::NetShare share;
  share.Name = "nas";
  share.Host = "\\\\127.0.0.1\\" + std::string(fixtures::SmbServer::kShare);
  share.User = fixtures::SmbServer::kUser;
  share.Pass = fixtures::SmbServer::kPassword;
  models::Ftp ftp;
  ftp.Name = "offsite";
  ftp.IpAddress = "127.0.0.1";
  ftp.Port = ftp_server.port();
  ftp.Path = "/up";
  ftp.ConnectType = models::FtpPlain;
  ftp.FtpUser = fixtures::FtpServer::kUser;
  ftp.FtpPass = fixtures::FtpServer::kPassword;
  models::QiNiu bucket;
  bucket.Name = "cloud";
  bucket.SpaceName = fixtures::QiniuServer::kBucket;
  bucket.AccessKey = fixtures::QiniuServer::kAccessKey;
  bucket.SecretKey = fixtures::QiniuServer::kSecretKey;
  // The records have to be created before the links, which take their Ids. The chain stops at the
  // first failure, so a failed assertion does not tell which one it was.
  ASSERT_TRUE(share.Create().ok() && ftp.Create().ok() && bucket.Create().ok());
  for (const auto& [type, id] : {std::pair{models::DestNetShare, share.Id}, std::pair{models::DestFtp, ftp.Id},
                                 std::pair{models::DestQiNiu, bucket.Id}}) {
    // Xid is the task and Tid the destination's Id; Type tells which kind of destination that Id
    // belongs to.
    models::ControlCenter link;
    link.Xid = task.Id;
    link.Type = type;
    link.Tid = id;
    ASSERT_TRUE(link.Create().ok());
  }

  service::Run(task);
  // The log and the copies are read only after this returns, since the job has to be over before
  // its results can be compared.
  service::WaitAndExit();

  models::TaskLog query;
  auto logs = query.List({{"TaskId", int64_t{task.Id}}});
  ASSERT_TRUE(logs.ok()) << logs.message();
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].Status, models::TaskLogFinish) << (*logs)[0].Result;

  std::vector<fs::path> local;
  // Searches all levels, so the test does not depend on how the store names its subfolders.
  for (const auto& e : fs::recursive_directory_iterator(dir + "/store")) {
    if (e.is_regular_file()) local.push_back(e.path());
  }
  // Fatal, because local[0] is used next. A second file would mean that more than the one dump was
  // left behind.
  ASSERT_EQ(local.size(), 1u);
  // Used for all three lookups, so a destination that flattened or renamed the store's folders
  // would fail even with the right bytes.
  const std::string relative = fs::relative(local[0], dir + "/store").string();
  const std::string bytes = Slurp(local[0]);
  // Without this check, empty files everywhere would pass the three comparisons below. It also
  // shows that the text came through the dump as UTF-8.
  EXPECT_NE(bytes.find("账本"), std::string::npos);
  EXPECT_EQ(Slurp(fs::path(smb.share_dir()) / relative), bytes) << relative;
  EXPECT_EQ(Slurp(fs::path(ftp_server.root()) / "up" / relative), bytes) << relative;
  EXPECT_EQ(Slurp(qiniu_server.ObjectPath(relative)), bytes) << relative;
}

}  // namespace
}  // namespace dbutil
