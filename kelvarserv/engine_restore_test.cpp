// Restores through the real engine process, asked for with kelvarctl, against a real MariaDB: a
// password-protected 7z backup made by a real run is restored under a new name and followed to its
// end; an existing target is refused; a wrong password fails saying so and creates nothing; a
// cancelled restore leaves no database and no working folder; every restore has its run-log row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_log.h"
#include "kelvarctl/ctl.h"
#include "tests/engine_process.h"
#include "tests/mariadb_server.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EngineProcess;
using namespace std::chrono_literals;

// SetUp stores this password with the engine, so the archive is encrypted and later restores can
// leave the password out; the wrong-password test also searches the log for it.
constexpr const char* kArchivePassword = "Pack-pw-7";

struct CtlResult {
  int status;
  std::string out, err;
};

// Every test gets its own MariaDB and its own engine, with one finished, encrypted backup of shop
// already made. The tests therefore share no state and may change the source or the tools freely.
class EngineRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = testsupport::MariaDbServer::Start();
    ASSERT_TRUE(db.ok()) << db.message();
    db_ = std::move(db).value();
    ASSERT_TRUE(db_->Exec("CREATE DATABASE shop;"
                          "CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(40));"
                          "CREATE TABLE shop.orders (id INT PRIMARY KEY, item INT, qty INT);"
                          "INSERT INTO shop.items VALUES (1,'tea'),(2,'cup'),(3,'pot');"
                          "INSERT INTO shop.orders VALUES (10,1,5),(11,3,1);")
                    .ok());
    engine_ = std::make_unique<EngineProcess>("[default]\ninitial_admin_password=Adm-restore-1\n[server]\nip=127.0.0.1\nport=" +
                                              std::to_string(testsupport::FreePort()) + "\nisopenport=true\n");
    // The two links give the system tools the names used under dump/mysql: the dump tool serves
    // the backup, the client the restore. They are in place before the engine starts.
    fs::create_directories(engine_->Path("dump/mysql"));
    fs::create_symlink("/usr/bin/mariadb-dump", engine_->Path("dump/mysql/morvikbak_mysqldump_8.0"));
    fs::create_symlink("/usr/bin/mariadb", engine_->Path("dump/mysql/morvikbak_mysql"));
    // Opening the store in the test process as well is what lets NewestRun read task_log directly,
    // without going through kelvarctl.
    ASSERT_TRUE(models::OpenStore(engine_->Path(models::kStoreFileName)).ok());
    engine_->Start();
    // The status starts at -1 so that the loop runs at least once; it ends at the first version
    // call that succeeds, which shows the engine is answering.
    CtlResult version{-1, "", ""};
    for (int i = 0; i < 600 && version.status != 0; ++i) {
      std::this_thread::sleep_for(100ms);
      version = Ctl({"engine", "version"});
    }
    ASSERT_EQ(version.status, 0) << version.err << engine_->Stderr();
    const CtlResult storage = Ctl({"storage", "set", "--path", engine_->Path("backups"), "--compress", "on", "--format",
                                   "7z", "--password-stdin"},
                                  std::string(kArchivePassword) + "\n");
    ASSERT_EQ(storage.status, 0) << storage.err;
    const CtlResult host = Ctl({"instance", "add", "--name", "local", "--type", "mysql", "--host", "127.0.0.1", "--port",
                                std::to_string(db_->port()), "--user", db_->user(), "--password-stdin"},
                               db_->password() + "\n");
    ASSERT_EQ(host.status, 0) << host.err;
    // The id is cut out from between the two fixed words. For "instance 12 saved" it starts at 9
    // and " saved" is found at 11, so the length is 11 - 9 = 2.
    const std::string host_id = host.out.substr(std::string("instance ").size(), host.out.find(" saved") - 9);
    const CtlResult task =
        Ctl({"task", "add", "--name", "nightly", "--instance", host_id, "--databases", "shop", "--daily", "02:30"});
    ASSERT_EQ(task.status, 0) << task.err;
    task_id_ = std::stoll(task.out.substr(std::string("task ").size()));
    ASSERT_EQ(Ctl({"task", "run", std::to_string(task_id_)}).status, 0);
    // "task run" only starts the backup, so its end has to be awaited in the run log before the
    // backup can be listed.
    ASSERT_TRUE(WaitFor([&] { return NewestRun().Status == models::TaskLogFinish; })) << NewestRun().Result << engine_->Log();

    const CtlResult listed = Ctl({"backup", "list", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto backups = nlohmann::json::parse(listed.out);
    ASSERT_EQ(backups.size(), 1u) << listed.out;
    // Without an encrypted archive the wrong-password test would prove nothing, so the setup stops
    // here if encryption did not take effect.
    ASSERT_TRUE(backups[0]["encrypted"].get<bool>());
    backup_id_ = std::to_string(backups[0]["id"].get<int64_t>());
  }

  // Runs kelvarctl inside the test process with string streams for its input and output. The
  // engine directory tells it which engine to talk to, and input stands for what a user would
  // type, newline included.
  CtlResult Ctl(const std::vector<std::string>& args, const std::string& input = "") const {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = kelvarctl::Run(args, engine_->Dir(), in, out, err);
    return {status, out.str(), err.str()};
  }

  // Checks first and sleeps afterwards, so a condition that already holds costs no wait. The 600
  // rounds of 100 ms give about a minute, plus the time done itself takes.
  static bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Takes the first row listed as the newest. Restores are logged under the same task id, so after
  // a restore this returns the restore's row, no longer the backup's.
  models::TaskLog NewestRun() const {
    auto r = models::TaskLog{}.List({{"TaskId", task_id_}});
    return r.ok() && !r->empty() ? r->front() : models::TaskLog{};
  }

  // Keeps only the checksum column, because the table names carry the database name and would
  // differ between shop and its copy. A failed query yields its message, which then shows up in
  // the failed comparison.
  std::string Checksums(const std::string& database) const {
    auto rows = db_->Query("CHECKSUM TABLE `" + database + "`.items, `" + database + "`.orders");
    if (!rows.ok()) return rows.message();
    std::string text;
    for (const auto& row : *rows) text += row.at(1) + ";";
    return text;
  }

  bool DatabaseExists(const std::string& database) const {
    auto rows = db_->Query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + database + "'");
    return rows.ok() && !rows->empty();
  }

  // Working folders a restore leaves beside the backups.
  size_t LeftoverFolders() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(engine_->Path("backups")))
      n += e.path().filename().string().starts_with(".restore-") ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse order, so the engine goes before the database server it works
  // against.
  std::unique_ptr<testsupport::MariaDbServer> db_;
  std::unique_ptr<EngineProcess> engine_;
  int64_t task_id_ = 0;
  std::string backup_id_;
};

TEST_F(EngineRestore, RestoresUnderANewNameFollowingItToTheEndAndRefusesAnExistingTarget) {
  // Taken before the extra row is added: the copy must match the data as backed up, not the source
  // as it is now.
  const std::string source = Checksums("shop");
  ASSERT_TRUE(db_->Exec("INSERT INTO shop.items VALUES (4,'after the backup')").ok());

  const CtlResult restored = Ctl({"restore", backup_id_, "--database", "shop_copy"});
  ASSERT_EQ(restored.status, 0) << restored.err << engine_->Log();
  EXPECT_NE(restored.err.find("restore run "), std::string::npos) << restored.err;
  EXPECT_NE(restored.out.find("已还原到实例 local 的数据库 shop_copy"), std::string::npos) << restored.out;
  EXPECT_EQ(Checksums("shop_copy"), source);
  auto after = db_->Query("SELECT COUNT(*) FROM shop.items");
  ASSERT_TRUE(after.ok());
  // Three rows were backed up and one was added since; a restore written over the source would
  // bring the count back to 3.
  EXPECT_EQ(after->at(0).at(0), "4") << "the source was touched";
  EXPECT_EQ(LeftoverFolders(), 0u);

  // The run log holds the restore under the backup's task.
  const models::TaskLog row = NewestRun();
  EXPECT_EQ(row.Name, "还原：nightly");
  EXPECT_EQ(row.Status, models::TaskLogFinish);
  EXPECT_NE(row.Result.find("使用副本 local"), std::string::npos) << row.Result;
  // Its state stays readable by run id.
  const CtlResult status = Ctl({"restore", "status", std::to_string(row.Id), "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(nlohmann::json::parse(status.out)["state"], "succeeded");

  // The same target again: refused without --replace, nothing changed.
  const CtlResult refused = Ctl({"restore", backup_id_, "--database", "shop_copy"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("目标数据库已存在：shop_copy"), std::string::npos) << refused.err;
  EXPECT_EQ(NewestRun().Status, models::TaskLogFailure);
  EXPECT_EQ(Checksums("shop_copy"), source);

  // The added row makes the copy differ from the backup, so equal checksums afterwards prove that
  // --replace really rebuilt the database.
  ASSERT_TRUE(db_->Exec("INSERT INTO shop_copy.orders VALUES (99,9,9)").ok());
  const CtlResult replaced = Ctl({"restore", backup_id_, "--database", "shop_copy", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(Checksums("shop_copy"), source);
}

TEST_F(EngineRestore, AWrongPasswordFailsSayingSoAndCreatesNothing) {
  const CtlResult failed = Ctl({"restore", backup_id_, "--database", "shop_wrong", "--password-stdin"}, "not-it\n");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("restore run "), std::string::npos);
  EXPECT_NE(failed.err.find("password"), std::string::npos) << failed.err;
  EXPECT_FALSE(DatabaseExists("shop_wrong"));
  EXPECT_EQ(LeftoverFolders(), 0u);
  EXPECT_EQ(NewestRun().Status, models::TaskLogFailure);
  // The password given is in no log.
  EXPECT_EQ(engine_->Log().find("not-it"), std::string::npos);
  EXPECT_EQ(engine_->Log().find(kArchivePassword), std::string::npos);

  // A place that holds no copy of this backup gives exit status 2, unlike the 1 of a restore that
  // ran and failed, and the message lists the places that can be used.
  const CtlResult bad_place = Ctl({"restore", backup_id_, "--from", "ftp:9"});
  EXPECT_EQ(bad_place.status, 2);
  EXPECT_NE(bad_place.err.find("its copies: local"), std::string::npos) << bad_place.err;
}

TEST_F(EngineRestore, ACancelledRestoreLeavesNoDatabaseAndNoWorkingFolder) {
  // A client that never ends keeps the restore in its last step until it is cancelled.
  const fs::path client = engine_->Path("dump/mysql/morvikbak_mysql");
  // The link must go first: opening the path for writing would follow it to the system's own
  // client.
  fs::remove(client);
  {
    // The inner block closes the stream, so the script is completely written before the engine can
    // execute it.
    std::ofstream script(client);
    // With exec the sleep takes over the shell's process, so ending that one process leaves no
    // sleeping child behind.
    script << "#!/bin/sh\nexec sleep 600\n";
  }
  fs::permissions(client, fs::perms::owner_all);

  const CtlResult started = Ctl({"restore", backup_id_, "--database", "shop_cancelled", "--detach"});
  ASSERT_EQ(started.status, 0) << started.err;
  const std::string run = started.out.substr(0, started.out.find('\n'));
  // Cancelling waits for this step because the new database exists by then; an earlier cancel
  // would leave nothing to drop and prove less.
  ASSERT_TRUE(WaitFor([&] { return Ctl({"restore", "status", run}).out.starts_with("running: 还原"); }))
      << Ctl({"restore", "status", run}).out;
  EXPECT_TRUE(DatabaseExists("shop_cancelled"));

  const CtlResult cancelled = Ctl({"restore", "cancel", run});
  ASSERT_EQ(cancelled.status, 0) << cancelled.err;
  // The status call exits with 0 while the restore runs and with another value once it is
  // cancelled, so the exit status marks the end.
  ASSERT_TRUE(WaitFor([&] { return Ctl({"restore", "status", run}).status != 0; }));
  const CtlResult ended = Ctl({"restore", "status", run});
  EXPECT_NE(ended.err.find("restore run " + run + " cancelled"), std::string::npos) << ended.err;
  EXPECT_NE(ended.out.find("已删除本次还原新建的数据库 shop_cancelled"), std::string::npos) << ended.out;
  EXPECT_FALSE(DatabaseExists("shop_cancelled"));
  EXPECT_EQ(LeftoverFolders(), 0u);
  // A cancelled run is stored with the failure status; only the ending of its result text tells it
  // from other failures.
  const models::TaskLog row = NewestRun();
  EXPECT_EQ(row.Status, models::TaskLogFailure);
  EXPECT_TRUE(row.Result.ends_with("已取消")) << row.Result;
}

}  // namespace
