#include "internal/engine/restore/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/app/app.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/store/bakdata.h"
#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/mariadb_server.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchivePassword = "Zip-密码";

// A real backup run of a database with several tables, packed into a password-protected 7z and
// sent to a real FTP server; the catalogue knows both copies.
class RestoreRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::MariaDbServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = *server;
    const utils::Status seeded = server_->Exec(
        "DROP DATABASE IF EXISTS shop; CREATE DATABASE shop CHARACTER SET utf8mb4;"
        "CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(64), price DECIMAL(10,2));"
        "CREATE TABLE shop.orders (id INT PRIMARY KEY, item INT, note TEXT);"
        "CREATE TABLE shop.empty_one (id INT PRIMARY KEY);"
        "INSERT INTO shop.items SELECT seq, CONCAT('商品', seq), seq / 7 FROM shop.seq_1_to_500;"
        "INSERT INTO shop.orders SELECT seq, seq % 500 + 1, REPEAT('note ', seq % 9) FROM shop.seq_1_to_3000;");
    ASSERT_TRUE(seeded.ok()) << seeded.message();
    ASSERT_EQ(ftp_.Start(testsupport::FtpMode::kPlain), "");
    ftp_.MakeFolder("up");
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    app::InitEnvIn(store_->dir(), app::kVersionText);
    fs::create_directories(app::GetPaths().DumpDir);
    fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / dbutil::kDumpToolName);
    ASSERT_TRUE(models::GSetting::UpdateStorePath(store_->dir() + "/store").ok());
    ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
    ASSERT_TRUE(models::GSetting::UpdateCompact(std::string(R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":")") +
                                                kArchivePassword + "\"}")
                    .ok());
    models::DHost h;
    h.Name = "my1";
    h.Host = server_->host();
    h.Port = server_->port();
    h.User = server_->user();
    h.Password = server_->password();
    h.Databasetype = models::DbTypeMysql;
    auto added = store_->AddInstance(h);
    ASSERT_TRUE(added.ok()) << added.message();
    models::Task task;
    task.Name = "nightly";
    task.Protocol = models::TaskDataBase;
    task.DhostId = added->Id;
    task.BakData = models::EncodeBakData(models::BackupSelection{{"shop"}, models::BakListedDatabases, {}});
    ASSERT_TRUE(task.Create().ok());
    models::Ftp ftp;
    ftp.Name = "offsite";
    ftp.IpAddress = "127.0.0.1";
    ftp.Port = ftp_.port();
    ftp.Path = "/up";
    ftp.ConnectType = models::FtpPlain;
    ftp.FtpUser = testsupport::FtpServer::kUser;
    ftp.FtpPass = testsupport::FtpServer::kPassword;
    ASSERT_TRUE(ftp.Create().ok());
    models::ControlCenter link;
    link.TaskId = task.Id;
    link.Type = models::DestFtp;
    link.DestinationId = ftp.Id;
    ASSERT_TRUE(link.Create().ok());
    const utils::Status ran = dbutil::ExecDb(utils::Context::Background(), task, std::chrono::system_clock::now());
    ASSERT_TRUE(ran.ok()) << ran.message();
    auto listed = models::ListBackups({task.Id, "shop"});
    ASSERT_TRUE(listed.ok() && listed->size() == 1u);
    backup_ = listed->front();
    ASSERT_EQ(backup_.Copies.size(), 2u);
    checksums_ = Checksums("shop");
    // Written after the backup: the source is never touched by a restore under another name.
    ASSERT_TRUE(server_->Exec("INSERT INTO shop.items VALUES (100000, 'after', 1)").ok());
  }

  std::vector<std::vector<std::string>> Checksums(const std::string& db) const {
    auto rows = server_->Query("CHECKSUM TABLE `" + db + "`.items, `" + db + "`.orders, `" + db + "`.empty_one");
    EXPECT_TRUE(rows.ok()) << rows.message();
    auto out = rows.value_or(std::vector<std::vector<std::string>>{});
    for (auto& r : out) r[0] = r[0].substr(r[0].find('.') + 1);
    return out;
  }
  bool Exists(const std::string& db) const {
    auto rows = server_->Query("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + db + "'");
    return rows.ok() && !rows->empty();
  }
  Request Ask(const std::string& db) const {
    Request r;
    r.backup_id = backup_.Id;
    r.database = db;
    r.client_tool = "mariadb";
    r.work_root = store_->dir() + "/store";
    return r;
  }
  // Nothing but the backups below the store folder: no working folder is left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(store_->dir() + "/store"))
      if (e.path().filename().string().starts_with(".restore")) out.push_back(e.path().string());
    return out;
  }

  testsupport::MariaDbServer* server_ = nullptr;
  testsupport::FtpServer ftp_;
  std::unique_ptr<testsupport::BackupStore> store_;
  models::Backup backup_;
  std::vector<std::vector<std::string>> checksums_;
};

// The local copy is gone: the FTP copy is downloaded, checked and restored under a new name with
// every table as at backup time; the source keeps its later row; nothing is left over.
TEST_F(RestoreRun, FromTheDestinationUnderANewNameWithTheLocalCopyGone) {
  fs::remove(backup_.Copies[0].Path);
  std::vector<std::string> phases;
  const Outcome o = RestoreBackup(utils::Context::Background(), Ask("shop_restored"), [&](const Progress& p) {
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  });
  ASSERT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
  EXPECT_EQ(Checksums("shop_restored"), checksums_);
  EXPECT_EQ(phases, (std::vector<std::string>{"下载", "还原"}));
  EXPECT_NE(o.output.find("未使用的副本：copy local"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("使用副本 " + backup_.Copies[1].Place), std::string::npos) << o.output;
  auto later = server_->Query("SELECT name FROM shop.items WHERE id = 100000");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->size(), 1u);
  EXPECT_TRUE(Leftovers().empty());
}

// An existing target is refused without replace and replaced with it; a wrong password and a
// stopped restore create nothing and leave nothing.
TEST_F(RestoreRun, ExistingTargetsWrongPasswordsAndStopsChangeNothingUnasked) {
  ASSERT_TRUE(server_->Exec("DROP DATABASE IF EXISTS taken; CREATE DATABASE taken; CREATE TABLE taken.mine (a INT)").ok());
  Outcome o = RestoreBackup(utils::Context::Background(), Ask("taken"));
  EXPECT_EQ(o.status.kind(), utils::ErrorKind::kRefused) << o.status.message();
  EXPECT_NE(o.status.message().find("目标数据库已存在：taken"), std::string::npos) << o.status.message();
  Request replace = Ask("taken");
  replace.replace = true;
  o = RestoreBackup(utils::Context::Background(), replace);
  ASSERT_TRUE(o.status.ok()) << o.status.message();
  EXPECT_EQ(Checksums("taken"), checksums_);
  EXPECT_FALSE(server_->Query("SELECT * FROM taken.mine").ok());

  Request wrong = Ask("never_made");
  wrong.password_given = true;
  wrong.password = "wrong";
  o = RestoreBackup(utils::Context::Background(), wrong);
  EXPECT_FALSE(o.status.ok());
  EXPECT_NE(o.status.message().find("cannot be unpacked"), std::string::npos) << o.status.message();
  EXPECT_FALSE(Exists("never_made"));

  utils::Context stopped = utils::Context::WithCancel(utils::Context::Background());
  stopped.Cancel();
  o = RestoreBackup(stopped, Ask("never_made"));
  EXPECT_EQ(o.status.kind(), utils::ErrorKind::kCancelled) << o.status.message();
  EXPECT_FALSE(Exists("never_made"));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace restore
