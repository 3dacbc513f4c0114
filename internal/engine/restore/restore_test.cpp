#include "internal/engine/restore/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/app/app.h"
#include "internal/base/setting/setting.h"
#include "internal/engine/catalogue/scan.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/store/bakdata.h"
#include "internal/store/catalogue.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/destination_records.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/mariadb_server.h"
#include "tests/qiniu_server.h"
#include "tests/smb_server.h"

// libsmbclient keeps a few talloc blocks for the life of the process once it was used.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\nleak:libsmbclient.so\n"; }

namespace restore {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchivePassword = "Zip-密码";

// One kind of destination a task's backups go to, played by its real server on loopback: the
// server, its record in the store (linked to the task), and the file where it keeps a copy.
class Destination {
 public:
  explicit Destination(models::DestinationType kind) : kind_(kind) {}

  // Empty when the server is up, else why not.
  std::string Start() {
    switch (kind_) {
      case models::DestFtp:
        ftp_ = std::make_unique<testsupport::FtpServer>();
        if (std::string why = ftp_->Start(testsupport::FtpMode::kPlain); !why.empty()) return why;
        ftp_->MakeFolder("up");
        return "";
      case models::DestNetShare:
        smb_ = std::make_unique<testsupport::SmbServer>();
        return smb_->Start();
      case models::DestQiNiu: {
        qiniu_ = std::make_unique<testsupport::QiniuServer>();
        if (std::string why = qiniu_->Start(); !why.empty()) return why;
        setting::Setting s;
        s.TrustedCAFile = qiniu_->ca_file();
        s.QiniuUcHost = qiniu_->url();
        app::SetSetting(s);
        return "";
      }
    }
    return "no server plays this kind of destination";
  }

  // Records the destination in the process's store and links the task to it.
  utils::Status Record(int64_t task_id) const {
    utils::Result<int64_t> id = utils::Status::Invalid("no record for this kind of destination");
    const auto id_of = [](const auto& added) -> utils::Result<int64_t> {
      if (!added.ok()) return added.status();
      return added->Id;
    };
    switch (kind_) {
      case models::DestFtp: id = id_of(testsupport::AddFtpDestination(*ftp_)); break;
      case models::DestNetShare: id = id_of(testsupport::AddShareDestination("bak")); break;
      case models::DestQiNiu: id = id_of(testsupport::AddBucketDestination()); break;
    }
    if (!id.ok()) return id.status();
    return testsupport::LinkDestination(task_id, kind_, *id);
  }

  // The file on the server's disk that holds the copy the catalogue records at `path`.
  std::string ServerFile(const std::string& path) const {
    switch (kind_) {
      case models::DestFtp: return ftp_->root() + "/up/" + path;
      case models::DestNetShare: return smb_->share_dir() + "/bak/" + path;
      case models::DestQiNiu: return qiniu_->ObjectPath(path);
    }
    return "";
  }

 private:
  models::DestinationType kind_;
  std::unique_ptr<testsupport::FtpServer> ftp_;
  std::unique_ptr<testsupport::SmbServer> smb_;
  std::unique_ptr<testsupport::QiniuServer> qiniu_;
};

// A real backup run of a database with several tables, packed into a password-protected 7z and
// sent to a real destination (an FTP server unless a case says otherwise); the catalogue knows
// both copies.
class RestoreRun : public ::testing::Test {
 protected:
  virtual models::DestinationType Kind() const { return models::DestFtp; }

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
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    app::InitEnvIn(store_->dir(), app::kVersionText);
    destination_ = std::make_unique<Destination>(Kind());
    ASSERT_EQ(destination_->Start(), "");
    fs::create_directories(app::GetPaths().DumpDir);
    fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / dbutil::kDumpToolName);
    ASSERT_NO_FATAL_FAILURE(RecordTheTask());
    const utils::Status ran = dbutil::ExecDb(utils::Context::Background(), task_, std::chrono::system_clock::now());
    ASSERT_TRUE(ran.ok()) << ran.message();
    auto listed = models::ListBackups({task_.Id, "shop"});
    ASSERT_TRUE(listed.ok() && listed->size() == 1u);
    backup_ = listed->front();
    ASSERT_EQ(backup_.Copies.size(), 2u);
    checksums_ = Checksums("shop");
    // Written after the backup: the source is never touched by a restore under another name.
    ASSERT_TRUE(server_->Exec("INSERT INTO shop.items VALUES (100000, 'after', 1)").ok());
  }

  // The settings, the instance, the task and its destination, as the process's store records
  // them: in the first store, and again in a new one that has lost the catalogue.
  void RecordTheTask() {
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
    task_ = models::Task{};
    task_.Name = "nightly";
    task_.Protocol = models::TaskDataBase;
    task_.DhostId = added->Id;
    task_.BakData = models::EncodeBakData(models::BackupSelection{{"shop"}, models::BakListedDatabases, {}});
    ASSERT_TRUE(task_.Create().ok());
    const utils::Status linked = destination_->Record(task_.Id);
    ASSERT_TRUE(linked.ok()) << linked.message();
  }

  std::vector<std::vector<std::string>> Checksums(const std::string& db) const {
    auto rows = server_->Query("CHECKSUM TABLE `" + db + "`.items, `" + db + "`.orders, `" + db + "`.empty_one");
    EXPECT_TRUE(rows.ok()) << rows.message();
    auto out = rows.value_or(std::vector<std::vector<std::string>>{});
    for (auto& r : out) r[0] = r[0].substr(r[0].find('.') + 1);
    return out;
  }
  // Every table's rows, in order, as the restore must bring them back.
  std::vector<std::vector<std::string>> Rows(const std::string& db) const {
    std::vector<std::vector<std::string>> out;
    for (const char* table : {"items", "orders", "empty_one"}) {
      auto rows = server_->Query(std::string("SELECT * FROM `") + db + "`." + table + " ORDER BY id");
      EXPECT_TRUE(rows.ok()) << rows.message();
      if (rows.ok()) out.insert(out.end(), rows->begin(), rows->end());
    }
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
  // Whether the source still holds the row written after the backup.
  bool SourceKeptItsLaterRow() const {
    auto later = server_->Query("SELECT name FROM shop.items WHERE id = 100000");
    return later.ok() && later->size() == 1u;
  }

  testsupport::MariaDbServer* server_ = nullptr;
  std::unique_ptr<testsupport::BackupStore> store_;
  std::unique_ptr<Destination> destination_;
  models::Task task_;
  models::Backup backup_;
  std::vector<std::vector<std::string>> checksums_;
};

// The same backup and restores for every kind of destination.
class RestoreFromEachDestination : public RestoreRun, public ::testing::WithParamInterface<models::DestinationType> {
 protected:
  models::DestinationType Kind() const override { return GetParam(); }
};

// The local copy is gone: the destination's copy is downloaded, checked and restored under a new
// name with every table as at backup time; the source keeps its later row; nothing is left over.
TEST_P(RestoreFromEachDestination, UnderANewNameWithTheLocalCopyGone) {
  const auto rows = Rows("shop");
  fs::remove(backup_.Copies[0].Path);
  std::vector<std::string> phases;
  const Outcome o = RestoreBackup(utils::Context::Background(), Ask("shop_restored"), [&](const Progress& p) {
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  });
  ASSERT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
  EXPECT_EQ(Checksums("shop_restored"), checksums_);
  auto expected = rows;
  std::erase_if(expected, [](const std::vector<std::string>& r) { return r[0] == "100000"; });
  EXPECT_EQ(Rows("shop_restored"), expected);
  EXPECT_EQ(phases, (std::vector<std::string>{"校验", "下载", "还原"}));
  EXPECT_NE(o.output.find("未使用的副本：copy local"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("使用副本 " + backup_.Copies[1].Place), std::string::npos) << o.output;
  EXPECT_TRUE(SourceKeptItsLaterRow());
  EXPECT_TRUE(Leftovers().empty());
}

// A copy that fails its check is named and passed over for the next; when none passes, nothing
// is restored, nothing is created and nothing is left over.
TEST_P(RestoreFromEachDestination, ADamagedCopyIsPassedOverAndNoneIsRestoredFrom) {
  const std::string local = backup_.Copies[0].Path;
  std::string altered = testsupport::ReadFile(local);
  altered[altered.size() / 2] ^= 1;
  testsupport::WriteFile(local, altered);
  Outcome o = RestoreBackup(utils::Context::Background(), Ask("shop_restored"));
  ASSERT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
  EXPECT_NE(o.output.find("未使用的副本：copy local has SHA-256"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("使用副本 " + backup_.Copies[1].Place), std::string::npos) << o.output;
  EXPECT_EQ(Checksums("shop_restored"), checksums_);

  const std::string there = destination_->ServerFile(backup_.Copies[1].Path);
  ASSERT_TRUE(fs::exists(there)) << there;
  fs::resize_file(there, fs::file_size(there) / 2);
  o = RestoreBackup(utils::Context::Background(), Ask("never_made"));
  EXPECT_EQ(o.status.kind(), utils::ErrorKind::kInvalid) << o.status.message();
  EXPECT_NE(o.output.find("未使用的副本：copy " + backup_.Copies[1].Place), std::string::npos) << o.output;
  EXPECT_FALSE(Exists("never_made"));
  EXPECT_TRUE(Leftovers().empty());
}

// A new store with the same task, instance and destination finds the backup again by a scan:
// with the local copy there, as the lost store had it; with only the destination's copy, without
// a hash, and a restore from that rebuilt catalogue checks the size alone and succeeds.
TEST_P(RestoreFromEachDestination, AScanOfANewStoreFindsTheBackupAndItRestores) {
  const auto StartANewStore = [&](std::unique_ptr<testsupport::BackupStore>* fresh) {
    auto made = testsupport::BackupStore::Create();
    ASSERT_TRUE(made.ok()) << made.message();
    *fresh = std::move(*made);
    ASSERT_NO_FATAL_FAILURE(RecordTheTask());
    auto known = models::ListBackups({});
    ASSERT_TRUE(known.ok() && known->empty());
  };
  const auto Placed = [](const models::Backup& b) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : b.Copies) out.emplace_back(c.Place, c.Path + " " + std::to_string(c.Size));
    return out;
  };
  // The backups stay in the first store's folder; only the catalogue is new.
  std::unique_ptr<testsupport::BackupStore> second;
  ASSERT_NO_FATAL_FAILURE(StartANewStore(&second));
  catalogue::ScanReport report = catalogue::ScanTask(task_);
  EXPECT_TRUE(report.failures.empty()) << ::testing::PrintToString(report.failures);
  EXPECT_TRUE(report.unplaced.empty()) << ::testing::PrintToString(report.unplaced);
  EXPECT_EQ(report.recorded, 1);
  EXPECT_EQ(report.copies, 2);
  auto found = models::ListBackups({task_.Id, "shop"});
  ASSERT_TRUE(found.ok() && found->size() == 1u);
  const models::Backup again = found->front();
  EXPECT_EQ(again.File, backup_.File);
  EXPECT_EQ(again.BackupTime, backup_.BackupTime);
  EXPECT_EQ(again.Size, backup_.Size);
  EXPECT_EQ(again.Sha256, backup_.Sha256);
  EXPECT_EQ(again.Archive, 1);
  EXPECT_EQ(again.Encrypted, 1);
  EXPECT_EQ(Placed(again), Placed(backup_));

  fs::remove(backup_.Copies[0].Path);
  std::unique_ptr<testsupport::BackupStore> third;
  ASSERT_NO_FATAL_FAILURE(StartANewStore(&third));
  report = catalogue::ScanTask(task_);
  EXPECT_TRUE(report.failures.empty()) << ::testing::PrintToString(report.failures);
  EXPECT_EQ(report.recorded, 1);
  EXPECT_EQ(report.copies, 1);
  found = models::ListBackups({task_.Id, "shop"});
  ASSERT_TRUE(found.ok() && found->size() == 1u);
  backup_ = found->front();
  EXPECT_EQ(backup_.Sha256, "");
  ASSERT_EQ(backup_.Copies.size(), 1u);
  EXPECT_EQ(backup_.Copies[0].Place, again.Copies[1].Place);
  const Outcome o = RestoreBackup(utils::Context::Background(), Ask("shop_scanned"));
  ASSERT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
  EXPECT_NE(o.output.find("（大小已核对）"), std::string::npos) << o.output;
  EXPECT_EQ(Checksums("shop_scanned"), checksums_);
  EXPECT_TRUE(SourceKeptItsLaterRow());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestoreFromEachDestination,
                         ::testing::Values(models::DestFtp, models::DestNetShare, models::DestQiNiu),
                         [](const ::testing::TestParamInfo<models::DestinationType>& info) {
                           switch (info.param) {
                             case models::DestFtp: return std::string("FtpServer");
                             case models::DestNetShare: return std::string("SmbShare");
                             case models::DestQiNiu: return std::string("QiniuBucket");
                           }
                           return std::string("Unknown");
                         });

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
