// PostgreSQL restores through the restore job's steps, from a real backup run packed into a 7z and
// sent to a real FTP server, into a real server with the installed client tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/app/app.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/engine/restore/pg_restore.h"
#include "internal/engine/restore/restore.h"
#include "internal/store/bakdata.h"
#include "internal/store/catalogue.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/destination_records.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/postgres_server.h"
#include "tests/temp_dir.h"

namespace restore {
namespace {

namespace fs = std::filesystem;

// Row counts and a checksum of every row, in a fixed order.
constexpr const char* kSums[] = {
    "SELECT count(*), md5(string_agg(id || '|' || name || '|' || price, ',' ORDER BY id)) FROM items",
    "SELECT count(*), md5(string_agg(id || '|' || item || '|' || note, ',' ORDER BY id)) FROM orders",
};

// Gives each test a new store, FTP server and backup of `shop`, while the PostgreSQL server and
// its seeded data are shared. Tests therefore see what earlier ones did to `shop`, which is why
// the backup and the expected sums are taken anew in SetUp.
class PostgresRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::PostgresServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = *server;
    // Static because gtest builds a new fixture object per test, while the role and database stay
    // on the shared server and could not be created twice.
    static bool seeded = false;
    if (!seeded) {
      // Roles belong to the whole server and not to one database, so `clerk` is there for the
      // GRANT below and still there when a restore grants to it again.
      ASSERT_TRUE(server_->Exec("CREATE ROLE clerk").ok());
      ASSERT_TRUE(server_->Exec("CREATE DATABASE shop").ok());
      // g % 500 + 1 stays within 1 to 500 (g = 499 gives 500, g = 500 gives 1), so each order
      // refers to an existing item. Where g is a multiple of 9 the note is an empty text, not
      // NULL, so the row still counts in the checksum.
      ASSERT_TRUE(server_->Exec("CREATE TABLE items (id int PRIMARY KEY, name text, price numeric(10,2));"
                                "CREATE TABLE orders (id int PRIMARY KEY, item int REFERENCES items, note text);"
                                "INSERT INTO items SELECT g, '商品' || g, g / 7.0 FROM generate_series(1, 500) g;"
                                "INSERT INTO orders SELECT g, g % 500 + 1, repeat('note ', g % 9) FROM generate_series(1, 3000) g;"
                                "GRANT SELECT ON items TO clerk;",
                                "shop")
                      .ok());
      seeded = true;
    }
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    app::InitEnvIn(store_->dir(), app::kVersionText);
    tool_log_ = store_->dir() + "/tools.log";
    // The clients in this folder record their calls in tool_log_, which lets the tests check the
    // arguments pg_restore was started with.
    ASSERT_TRUE(testsupport::MakeRecordingPgClients(store_->dir() + "/clients", tool_log_).ok());
    dbutil::Seams seams = dbutil::DefaultSeams();
    seams.pg_client_root = store_->dir() + "/clients";
    seams_.emplace(seams);

    ASSERT_EQ(ftp_.Start(testsupport::FtpMode::kPlain), "");
    ftp_.MakeFolder("up");
    // The store path, compression and archive password must be set before the backup runs, since
    // they shape the file it makes. The restores read the same password back from these settings,
    // as Ask gives none.
    ASSERT_TRUE(models::GSetting::UpdateStorePath(store_->dir() + "/store").ok());
    ASSERT_TRUE(models::GSetting::UpdateIsCompress("1").ok());
    ASSERT_TRUE(models::GSetting::UpdateCompact(R"({"cpttype":1,"cptlevel":6,"cptmethod":1,"encsuanfa":1,"pasd":"Zip-密码"})").ok());
    models::DHost h;
    h.Name = "pg1";
    h.Host = server_->host();
    h.Port = server_->port();
    h.User = server_->user();
    h.Password = server_->password();
    h.Databasetype = models::DbTypePostgres;
    auto added = store_->AddInstance(h);
    ASSERT_TRUE(added.ok()) << added.message();
    models::Task task;
    task.Name = "nightly";
    task.Protocol = models::TaskDataBase;
    task.DhostId = added->Id;
    task.BakData = models::EncodeBakData(models::BackupSelection{{"shop"}, models::BakListedDatabases, {}});
    ASSERT_TRUE(task.Create().ok());
    auto ftp = testsupport::AddFtpDestination(ftp_);
    ASSERT_TRUE(ftp.ok()) << ftp.message();
    ASSERT_TRUE(testsupport::LinkDestination(task.Id, models::DestFtp, ftp->Id).ok());
    const utils::Status ran = dbutil::ExecDb(utils::Context::Background(), task, std::chrono::system_clock::now());
    ASSERT_TRUE(ran.ok()) << ran.message();
    auto listed = models::ListBackups({task.Id, "shop"});
    // Exactly one backup is expected in the new store, so front() is the one just made.
    ASSERT_TRUE(listed.ok() && listed->size() == 1u);
    backup_ = listed->front();
    // One copy is the local file and the other is on the FTP server; the test of the downloaded
    // copy relies on the local one being first.
    ASSERT_EQ(backup_.Copies.size(), 2u);
    ASSERT_TRUE(backup_.File.ends_with(".7z")) << backup_.File;
    // Taken before a test touches `shop`, so these sums describe the data that went into the
    // backup.
    sums_ = Sums("shop");
    // Making the backup used the recording clients too; with the log gone, what is read later
    // comes from the restore alone.
    fs::remove(tool_log_);
  }

  // One row per query, such as {"500", md5} for items. A failed query adds no row, so the result
  // also differs in length from a complete one.
  std::vector<std::vector<std::string>> Sums(const std::string& db) const {
    std::vector<std::vector<std::string>> out;
    for (const char* sum : kSums) {
      auto rows = server_->Query(sum, db);
      EXPECT_TRUE(rows.ok()) << rows.message();
      if (rows.ok()) out.push_back(rows->at(0));
    }
    return out;
  }
  // Leaves `from`, `instance_id` and the password at their defaults: whichever copy passes, the
  // backup's own instance, and the password from the settings.
  Request Ask(const std::string& db, bool replace = false) const {
    Request r;
    r.backup_id = backup_.Id;
    r.database = db;
    r.replace = replace;
    r.work_root = store_->dir() + "/store";
    return r;
  }
  std::string RestoreCalls() const { return testsupport::ReadFile(tool_log_); }

  testsupport::PostgresServer* server_ = nullptr;
  std::unique_ptr<testsupport::BackupStore> store_;
  // Declared after store_ and so destroyed before it, while the client folder it points to still
  // exists.
  std::optional<dbutil::ScopedSeams> seams_;
  testsupport::FtpServer ftp_;
  std::string tool_log_;
  models::Backup backup_;
  std::vector<std::vector<std::string>> sums_;
};

// The local copy is gone: the FTP server's copy is downloaded, checked, unpacked and loaded into a
// new database with pg_restore's parallel jobs, owners and grants left out under the new name.
TEST_F(PostgresRestore, UnderANewNameFromTheDestinationsCopy) {
  fs::remove(backup_.Copies[0].Path);
  std::vector<std::string> phases;
  const Outcome o = RestoreBackup(utils::Context::Background(), Ask("shop_restored"), [&](const Progress& p) {
    // Progress comes repeatedly with new byte counts, so a phase is noted only when it differs
    // from the last one: two download reports in a row leave one entry.
    if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
  });
  ASSERT_TRUE(o.status.ok()) << o.status.message() << "\n" << o.output;
  EXPECT_EQ(Sums("shop_restored"), sums_);
  // The check comes first because it is announced before a copy is looked for, even when that copy
  // then has to be downloaded.
  EXPECT_EQ(phases, (std::vector<std::string>{"校验", "下载", "还原"}));
  EXPECT_NE(o.output.find("已还原到实例 pg1 的数据库 shop_restored"), std::string::npos) << o.output;
  const std::string calls = RestoreCalls();
  // The password must appear neither in the tool's environment, checked here, nor in its
  // arguments, checked further down.
  EXPECT_NE(calls.find("pg_restore PGPASSWORD=unset -d "), std::string::npos) << calls;
  EXPECT_NE(calls.find("dbname='shop_restored'"), std::string::npos) << calls;
  EXPECT_NE(calls.find(" -j "), std::string::npos) << calls;
  EXPECT_NE(calls.find("--exit-on-error --no-owner --no-privileges "), std::string::npos) << calls;
  EXPECT_EQ(calls.find("--clean"), std::string::npos) << calls;
  EXPECT_EQ(calls.find(server_->password()), std::string::npos) << calls;
  // The working folder goes when RestoreBackup returns, so no .restore entry may be left beside
  // the backups.
  for (const auto& e : fs::directory_iterator(store_->dir() + "/store"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".restore")) << e.path();
}

// Over its own database: refused while it holds tables, then with replace the dump's objects take
// the place of those of the same name, with their owners and grants.
TEST_F(PostgresRestore, OverItsOwnDatabaseOnlyWithReplace) {
  // Takes 2900 of the 3000 orders away. Were the data unchanged, the sums would match even if the
  // restore had loaded nothing.
  ASSERT_TRUE(server_->Exec("DELETE FROM orders WHERE id > 100", "shop").ok());
  const Outcome refused = RestoreBackup(utils::Context::Background(), Ask("shop"));
  EXPECT_EQ(refused.status.kind(), utils::ErrorKind::kRefused);
  // The 2 are items and orders; the indexes behind their primary keys are not counted.
  EXPECT_NE(refused.status.message().find("目标数据库已存在：shop 在实例 pg1 上已有 2 张表"), std::string::npos)
      << refused.status.message();
  // An empty log shows that the refusal came before any client program was started.
  EXPECT_TRUE(RestoreCalls().empty());

  const Outcome replaced = RestoreBackup(utils::Context::Background(), Ask("shop", true));
  ASSERT_TRUE(replaced.status.ok()) << replaced.status.message() << "\n" << replaced.output;
  EXPECT_EQ(Sums("shop"), sums_);
  const std::string calls = RestoreCalls();
  EXPECT_NE(calls.find("--exit-on-error --clean --if-exists "), std::string::npos) << calls;
  // Same name and same instance, so owners and grants are to be restored as well.
  EXPECT_EQ(calls.find("--no-owner"), std::string::npos) << calls;
  // --clean drops `items` together with its grants, so a "t" here can only come from the GRANT
  // stored in the dump.
  auto grant = server_->Query("SELECT has_table_privilege('clerk', 'items', 'SELECT')", "shop");
  ASSERT_TRUE(grant.ok()) << grant.message();
  EXPECT_EQ((*grant)[0][0], "t");
}

// A restore that fails takes the database it made away again, and gives pg_restore's words.
TEST_F(PostgresRestore, AFailedRestoreDropsTheDatabaseItMade) {
  testsupport::TempDir clients;
  // Follows the <major>/bin layout, with the real pg_dump linked in and only pg_restore replaced
  // by a script that fails.
  fs::create_directories(clients / "15/bin");
  fs::create_symlink(std::string(testsupport::PostgresServer::kBinDir) + "/pg_dump", clients / "15/bin/pg_dump");
  testsupport::WriteFile(clients / "15/bin/pg_restore", "#!/bin/sh\necho 'pg_restore: error: the dump is damaged' >&2\nexit 1\n");
  fs::permissions(clients / "15/bin/pg_restore", fs::perms::owner_all);
  // Starts from the seams in force, so that only the client folder changes for this test.
  dbutil::Seams seams = dbutil::CurrentSeams();
  seams.pg_client_root = clients.path();
  dbutil::ScopedSeams failing(seams);

  const Outcome o = RestoreBackup(utils::Context::Background(), Ask("made_then_dropped"));
  // Joins the tool's exit status and its trimmed error output, in the form RestorePostgresDump
  // gives them.
  EXPECT_NE(o.status.message().find(
                "pg_restore into made_then_dropped on instance pg1 failed: dump tool exited with status 1: "
                "pg_restore: error: the dump is damaged"),
            std::string::npos)
      << o.status.message();
  EXPECT_NE(o.output.find("已删除本次还原新建的数据库 made_then_dropped"), std::string::npos) << o.output;
  // Asks the server itself, since the log line alone would not prove that the database is gone.
  auto left = server_->Query("SELECT count(*) FROM pg_database WHERE datname = 'made_then_dropped'");
  ASSERT_TRUE(left.ok()) << left.message();
  EXPECT_EQ((*left)[0][0], "0");
}

}  // namespace
}  // namespace restore
