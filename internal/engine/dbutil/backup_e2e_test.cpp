// One backup task from the scheduler's job to every kind of destination, all of them real
// servers: MariaDB with the dump tool, an SMB share, an FTP server and the Qiniu emulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "internal/base/app/app.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/engine/service/scheduler.h"
#include "internal/store/bakdata.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "internal/store/task_log.h"
#include "tests/backup_store.h"
#include "tests/ftp_server.h"
#include "tests/mariadb_server.h"
#include "tests/qiniu_server.h"
#include "tests/smb_server.h"
#include "tests/destination_records.h"

// libsmbclient keeps a few talloc blocks for the life of the process once it was used.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }

namespace dbutil {
namespace {

namespace fs = std::filesystem;
using testsupport::FilesBelow;

// Binary mode keeps the bytes unchanged for the comparisons. A file that cannot be opened reads as
// an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives 0 only when the command succeeded. With its input taken from /dev/null, a tool that asks
// for a password gets end of input instead of hanging the test.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

// The task's only run, once it has ended (the pipeline writes its final status last).
utils::Result<models::TaskLog> EndedRun(int64_t task_id) {
  // A steady clock keeps the limit at three minutes even when the system time is changed.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    models::TaskLog query;
    auto logs = query.List({{"TaskId", int64_t{task_id}}});
    if (!logs.ok()) return logs.status();
    if (logs->size() > 1) return utils::Status::Error("the task ran more than once");
    // No row yet, or a row still marked as running, leads to another look 100 ms later.
    if (logs->size() == 1 && (*logs)[0].Status != models::TaskLogRunning) return (*logs)[0];
    if (std::chrono::steady_clock::now() > give_up) return utils::Status::Error("the run did not end within 3 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// One way of packing the backup, and the password its archive opens with ("" when none).
struct Packing {
  std::string name;
  // Stored as the compress setting: "1" packs the dump, "0" leaves it plain.
  std::string is_compress;
  // The compression settings as JSON; when empty, the stored ones are left as they are.
  std::string compact;
  std::string extension;
  std::string password;
};

// Runs the same backup twice, once plain and once as an archive with a password. Each time it
// takes the local file as the reference and expects the same relative path and the same bytes at
// all three destinations. The archive is then opened from its FTP copy to show that the dump can
// be recovered from what was sent.
TEST(BackupJob, SameBytesOnAShareAnFtpServerAndABucketAndAFinishedTaskLog) {
  auto server = testsupport::MariaDbServer::Shared();
  ASSERT_TRUE(server.ok()) << server.message();
  // The server is shared, so the statements must work when the database and rows already exist.
  // The Chinese item is the text searched for later, in the plain dump and inside the archive.
  ASSERT_TRUE((*server)->Exec("CREATE DATABASE IF NOT EXISTS shop CHARACTER SET utf8mb4;"
                              "CREATE TABLE IF NOT EXISTS shop.orders (id INT PRIMARY KEY, item VARCHAR(64));"
                              "INSERT IGNORE INTO shop.orders VALUES (1, '账本'), (2, 'ledger');")
                  .ok());
  testsupport::SmbServer smb;
  ASSERT_EQ(smb.Start(), "");
  testsupport::FtpServer ftp_server;
  ASSERT_EQ(ftp_server.Start(testsupport::FtpMode::kPlain), "");
  // The FTP copies are looked for below this folder later on.
  ftp_server.MakeFolder("up");
  testsupport::QiniuServer qiniu_server;
  ASSERT_EQ(qiniu_server.Start(), "");

  auto store = testsupport::BackupStore::Create();
  ASSERT_TRUE(store.ok()) << store.message();
  const std::string dir = (*store)->dir();
  app::InitEnvIn(dir, app::kVersionText);
  setting::Setting s;
  // The emulator uses its own certificate authority, and the client has to be told of it and of
  // the emulator's address before the upload.
  s.TrustedCAFile = qiniu_server.ca_file();
  s.QiniuUcHost = qiniu_server.url();
  app::SetSetting(s);
  // Temporary files go to the test's own folder as well.
  setenv("TMPDIR", dir.c_str(), 1);
  fs::create_directories(app::GetPaths().DumpDir);
  // Puts the system's dump tool into the dump folder under the name given by kDumpToolName.
  fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / kDumpToolName);
  ASSERT_TRUE(models::GSetting::UpdateStorePath(dir + "/store").ok());

  models::DHost host;
  host.Name = "my1";
  host.Host = (*server)->host();
  host.Port = (*server)->port();
  host.User = (*server)->user();
  host.Password = (*server)->password();
  host.Databasetype = models::DbTypeMysql;
  ASSERT_TRUE((*store)->AddInstance(host).ok());

  auto share = testsupport::AddShareDestination();
  auto ftp = testsupport::AddFtpDestination(ftp_server);
  auto bucket = testsupport::AddBucketDestination();
  ASSERT_TRUE(share.ok() && ftp.ok() && bucket.ok());

  const std::vector<Packing> packings = {
      {"plain dump", "0", "", ".sql", ""},
      {"7z with a password", "1", R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":"归档-密码1"})", ".7z",
       "归档-密码1"},
  };
  for (const Packing& p : packings) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(models::GSetting::UpdateIsCompress(p.is_compress).ok());
    if (!p.compact.empty()) {
      ASSERT_TRUE(models::GSetting::UpdateCompact(p.compact).ok());
    }
    models::Task task;
    // Each packing has its own task name, which is part of the folder path, so the second round
    // does not find the files of the first on the shared destinations.
    task.Name = p.is_compress == "1" ? "packed" : "nightly";
    task.Protocol = models::TaskDataBase;
    task.Status = models::Enabled;
    // The store is new and my1 is the only instance added to it.
    task.DhostId = 1;
    task.BakData = models::EncodeBakData(models::BackupSelection{{"shop"}, models::BakListedDatabases, {}});
    ASSERT_TRUE(task.Create().ok());
    for (const auto& [type, id] : {std::pair{models::DestNetShare, share->Id}, std::pair{models::DestFtp, ftp->Id},
                                   std::pair{models::DestQiNiu, bucket->Id}}) {
      ASSERT_TRUE(testsupport::LinkDestination(task.Id, type, id).ok());
    }

    // The result is taken from the task log, so the checks wait for the final status there and not
    // for Run to return.
    service::Run(task);
    auto run = EndedRun(task.Id);
    ASSERT_TRUE(run.ok()) << run.message();
    EXPECT_EQ(run->Status, models::TaskLogFinish) << run->Result;

    // The task's folders: the dump (and its archive) here, only what is sent out there.
    const std::string task_part = "/MYSQL/my1/" + task.Name + "/";
    std::vector<std::string> local;
    for (const auto& f : FilesBelow(dir + "/store")) {
      if (f.find(task_part) != std::string::npos) local.push_back(f);
    }
    // Finding the file by its extension also shows that the packing asked for was used.
    const auto sent = std::find_if(local.begin(), local.end(), [&](const std::string& f) {
      return f.ends_with(p.extension);
    });
    ASSERT_NE(sent, local.end()) << ::testing::PrintToString(local);
    // Only what is sent stays here: an archive is not accompanied by its plain dump.
    EXPECT_EQ(local.size(), 1u) << ::testing::PrintToString(local);
    // Relative to the store folder, as in /MYSQL/my1/nightly/ and what follows, so it can be
    // appended to each destination's root.
    const std::string relative = *sent;
    // The run's row says what it made and where each copy went.
    EXPECT_NE(run->Result.find("<shop>备份文件：" + dir + "/store/"), std::string::npos) << run->Result;
    for (const char* place : {"已上传到network share nas", "已上传到FTP server offsite", "已上传到Qiniu bucket cloud"}) {
      EXPECT_NE(run->Result.find(std::string("<shop>") + place), std::string::npos) << run->Result;
    }
    // Both sides are booleans: the archive line must be there for the packing with a password and
    // must be missing for the plain dump.
    EXPECT_EQ(run->Result.find("<shop>压缩包：") != std::string::npos, !p.password.empty()) << run->Result;
    const std::string bytes = Slurp(fs::path(dir) / "store" / relative);
    const std::map<std::string, fs::path> places = {{"share", smb.share_dir()},
                                                    {"FTP server", fs::path(ftp_server.root()) / "up"},
                                                    {"bucket", qiniu_server.ObjectPath("")}};
    for (const auto& [place, root] : places) {
      std::vector<std::string> there;
      for (const auto& f : FilesBelow(root)) {
        if (f.find(task_part) != std::string::npos) there.push_back(f);
      }
      // Comparing whole lists fails on a missing copy, on a second file and on a different path
      // alike.
      EXPECT_EQ(there, std::vector<std::string>{relative}) << place;
      EXPECT_EQ(Slurp(root / relative), bytes) << place << ": " << relative;
    }
    // The plain dump must show the text as it is; the archive checks below do not apply to it.
    if (p.password.empty()) {
      EXPECT_NE(bytes.find("账本"), std::string::npos);
      continue;
    }
    EXPECT_EQ(bytes.find("账本"), std::string::npos) << "the archive hides the dump";
    const std::string landed = (fs::path(ftp_server.root()) / "up" / relative).string();
    EXPECT_EQ(Shell("7zz t '-p" + p.password + "' '" + landed + "'"), 0);
    // A wrong password has to fail, otherwise the success above would not prove that the archive
    // is encrypted.
    EXPECT_NE(Shell("7zz t -pwrong '" + landed + "'"), 0);
    const fs::path out = fs::path(dir) / "unpacked";
    ASSERT_EQ(Shell("7zz x '-p" + p.password + "' -o'" + out.string() + "' '" + landed + "'"), 0);
    // The unpacked dump is expected under the archive's own name with .sql in place of .7z.
    EXPECT_NE(Slurp(out / fs::path(relative).replace_extension(".sql").filename()).find("账本"), std::string::npos);
  }
  // Called while the test servers and the store still exist, as they are destroyed only when the
  // test returns.
  service::WaitAndExit();
}

}  // namespace
}  // namespace dbutil
