// Restore tests through the real restore job against a real MariaDB: a real backup run of a
// database with several tables, its plain dump sent to a loopback FTP server; the test restores
// the FTP copy into the scratch database, compares it with the rows the dump wrote, and drops it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/app/app.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/engine/restore/restore_check.h"
#include "internal/engine/service/restore_jobs.h"
#include "internal/engine/service/store.h"
#include "internal/store/bakdata.h"
#include "internal/store/catalogue.h"
#include "internal/store/restore_tests.h"
#include "internal/store/settings.h"
#include "internal/store/sqlmap.h"
#include "internal/store/task_log.h"
#include "tests/backup_store.h"
#include "tests/destination_records.h"
#include "tests/ftp_server.h"
#include "tests/ftp_support.h"
#include "tests/mariadb_server.h"

namespace service {
namespace {

namespace fs = std::filesystem;

// Each test starts from a finished backup with a local and an FTP copy, and with a plan to test
// after backup. Tests then start a restore run through jobs_, wait for it with Ended, and compare
// the stored report with the server's state.
class RestoreCheckRun : public ::testing::Test {
 protected:
  // The order matters: the task needs the instance's id, the destination link and the plan need
  // the task's id, and the backup needs all of them in place.
  void SetUp() override {
    auto server = testsupport::MariaDbServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = *server;
    // The server is shared between tests, so leftovers of an earlier one are dropped first. Item
    // names contain brackets and semicolons, and order notes contain quotes, so row counting
    // cannot simply look for the ends of value groups. The seq_1_to_N tables are MariaDB's
    // built-in number sequences, giving 500 items and 3000 orders; empty_one covers a table
    // without rows.
    const utils::Status seeded = server_->Exec(
        "DROP DATABASE IF EXISTS shop; DROP DATABASE IF EXISTS shop_verify; CREATE DATABASE shop CHARACTER SET utf8mb4;"
        "CREATE TABLE shop.items (id INT PRIMARY KEY, name VARCHAR(64));"
        "CREATE TABLE shop.orders (id INT PRIMARY KEY, item INT, note TEXT);"
        "CREATE TABLE shop.empty_one (id INT PRIMARY KEY);"
        "INSERT INTO shop.items SELECT seq, CONCAT('商品(', seq, ');') FROM shop.seq_1_to_500;"
        "INSERT INTO shop.orders SELECT seq, seq % 500 + 1, REPEAT('it''s ', seq % 9) FROM shop.seq_1_to_3000;");
    ASSERT_TRUE(seeded.ok()) << seeded.message();
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    // Sets the paths that GetPaths returns below, so it must come before the dump folder is made.
    app::InitEnvIn(store_->dir(), app::kVersionText);
    fs::create_directories(app::GetPaths().DumpDir);
    // The backup looks for the dump tool under its own name in this folder, so the system's
    // program is linked there.
    fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / dbutil::kDumpToolName);
    ASSERT_EQ(ftp_.Start(testsupport::FtpMode::kPlain), "");
    ftp_.MakeFolder("up");
    ASSERT_TRUE(models::GSetting::UpdateStorePath(store_->dir() + "/store").ok());
    // Compression is off so that a test can edit the dump on the FTP server as plain text.
    ASSERT_TRUE(models::GSetting::UpdateIsCompress("0").ok());

    models::DHost h;
    h.Name = "my1";
    h.Host = server_->host();
    h.Port = server_->port();
    h.User = server_->user();
    h.Password = server_->password();
    h.Databasetype = models::DbTypeMysql;
    auto added = store_->AddInstance(h);
    ASSERT_TRUE(added.ok()) << added.message();
    task_.Name = "nightly";
    task_.Protocol = models::TaskDataBase;
    task_.DhostId = added->Id;
    // A passing test must therefore send nothing, and a failing one exactly one message; both are
    // checked below.
    task_.NotifyStatus = 1;  // on failure
    task_.NotifyType = 3;    // the webhook, which needs no receivers
    task_.BakData = models::EncodeBakData(models::BackupSelection{{"shop"}, models::BakListedDatabases, {}});
    // Create gives the task the id that the link, the plan and the backup lookup use.
    ASSERT_TRUE(task_.Create().ok());
    auto ftp = testsupport::AddFtpDestination(ftp_);
    ASSERT_TRUE(ftp.ok()) << ftp.message();
    ASSERT_TRUE(testsupport::LinkDestination(task_.Id, models::DestFtp, ftp->Id).ok());
    // Set before the backup: its rows are counted as the dump writes them.
    models::RestoreTestPlan plan;
    plan.TaskId = task_.Id;
    plan.Kind = models::RestoreTestAfterBackup;
    ASSERT_TRUE(models::SaveRestoreTestPlan(&plan).ok());

    // Runs the backup to its end before returning, so its catalogue entry can be listed straight
    // after.
    const utils::Status ran = dbutil::ExecDb(utils::Context::Background(), task_, std::chrono::system_clock::now());
    ASSERT_TRUE(ran.ok()) << ran.message();
    auto listed = models::ListBackups({task_.Id, "shop"});
    ASSERT_TRUE(listed.ok() && listed->size() == 1u);
    backup_ = listed->front();
    // The local copy comes first and the FTP copy second; the tests reach the remote one as
    // Copies[1].
    ASSERT_EQ(backup_.Copies.size(), 2u);
    jobs_ = std::make_unique<RestoreJobs>(env_, "mariadb");
  }

  // Polls every 20 ms without a time limit until the run has finished. If the state cannot be read
  // it returns a default one, leaving the caller's checks to report the trouble.
  ctlchan::RestoreState Ended(int64_t run) {
    for (;;) {
      auto state = jobs_->State(run);
      if (!state.ok() || state->finished()) return state.ok() ? *state : ctlchan::RestoreState{};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
  // caller gets an empty report.
  models::RestoreTest OnlyReport() {
    auto reports = models::ListRestoreTests({task_.Id, 0});
    EXPECT_TRUE(reports.ok()) << reports.message();
    EXPECT_EQ(reports.ok() ? reports->size() : 0u, 1u);
    return reports.ok() && !reports->empty() ? reports->front() : models::RestoreTest{};
  }

  // Gives one line per table as name, expected/found rows and check result, for example "orders
  // 3000/2999 OK".
  static std::vector<std::string> TableSummary(const models::RestoreTest& report) {
    std::vector<std::string> out;
    for (const models::TestedTable& t : report.Tables)
      out.push_back(t.TableName + " " + std::to_string(t.Expected) + "/" + std::to_string(t.Found) + " " + t.CheckResult);
    return out;
  }

  // Answers false when the query fails as well as when the database is absent.
  bool Exists(const std::string& db) const {
    auto rows = server_->Query("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + db + "'");
    return rows.ok() && !rows->empty();
  }

  // Returns a copy made under the lock, since messages can arrive from a job's thread while the
  // test reads.
  std::vector<notify::Message> Notified() {
    std::lock_guard lock(notified_mu_);
    return notified_;
  }

  testsupport::MariaDbServer* server_ = nullptr;
  std::unique_ptr<testsupport::BackupStore> store_;
  testsupport::FtpServer ftp_;
  models::Task task_;
  models::Backup backup_;
  std::mutex notified_mu_;
  std::vector<notify::Message> notified_;
  // The callback writes to the mutex and list declared above, and jobs_ comes after them all, so
  // it is destroyed before anything it uses.
  PipelineEnv env_{SystemClock(), ModelsStore(),
                   [this](notify::Message m) {
                     std::lock_guard lock(notified_mu_);
                     notified_.push_back(std::move(m));
                   },
                   {}};
  std::unique_ptr<RestoreJobs> jobs_;
};

TEST_F(RestoreCheckRun, AfterTheBackupTheRemoteCopyPassesWithEveryTableAndTheScratchIsDropped) {
  auto run = jobs_->AfterBackup(task_);
  ASSERT_TRUE(run.ok()) << run.message();
  // A positive number is the id of the run that was started; zero, as at the end of this test,
  // means that no test follows the backup.
  ASSERT_GT(*run, 0);
  const ctlchan::RestoreState state = Ended(*run);
  EXPECT_EQ(state.state, ctlchan::RestoreState::Phase::kSucceeded) << state.message << "\n" << state.output;
  EXPECT_NE(state.output.find("结果：通过"), std::string::npos) << state.output;

  const models::RestoreTest report = OnlyReport();
  EXPECT_EQ(report.Result, models::RestoreTestPassed) << report.Message;
  EXPECT_EQ(report.Place, backup_.Copies[1].Place);  // the FTP copy, not the local one
  EXPECT_EQ(report.RunId, *run);
  EXPECT_EQ(report.Scratch, "shop_verify");
  // The report's own claim is checked here and the server is asked separately below, so a drop
  // that was merely recorded would show.
  EXPECT_EQ(report.ScratchDropped, 1);
  EXPECT_EQ(TableSummary(report),
            (std::vector<std::string>{"empty_one 0/0 OK", "items 500/500 OK", "orders 3000/3000 OK"}));
  EXPECT_FALSE(Exists("shop_verify"));
  EXPECT_TRUE(Notified().empty());

  // The run's log row holds the report.
  auto logged = models::TaskLog{}.List({{"Id", *run}});
  ASSERT_TRUE(logged.ok() && logged->size() == 1u);
  EXPECT_EQ(logged->front().Name, std::string(kRestoreTestRunPrefix) + "nightly");
  EXPECT_EQ(logged->front().Status, models::TaskLogFinish);
  EXPECT_NE(logged->front().Result.find("表 orders：备份时 3000 行，还原后 3000 行，检查 OK"), std::string::npos)
      << logged->front().Result;

  // Off: a backup is followed by no test.
  models::RestoreTestPlan off;
  off.TaskId = task_.Id;
  ASSERT_TRUE(models::SaveRestoreTestPlan(&off).ok());
  auto none = jobs_->AfterBackup(task_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
}

// The FTP copy loses a row of `orders` (an INSERT's last value group cut out) and the catalogue
// takes the altered file's size without a hash, as a scan of the places records it.
TEST_F(RestoreCheckRun, ACopyMissingRowsFailsNamingTheTableAndTheCountsAndNotifies) {
  const std::string there = ftp_.root() + "/up/" + backup_.Copies[1].Path;
  std::string dump = testsupport::ReadFile(there);
  const size_t insert = dump.find("INSERT INTO `orders` VALUES");
  ASSERT_NE(insert, std::string::npos) << there;
  // Searching for the bracket, semicolon and line break together skips the item-like text inside
  // values, where no line break follows.
  const size_t end = dump.find(");\n", insert);  // the statement's last value group ends here
  const size_t last = dump.rfind("),", end);      // and the one before it here
  // Proves that the statement has at least two value groups, so that cutting one leaves valid SQL.
  ASSERT_GT(last, insert);
  // Removes everything from the comma after the second-last group up to the last group's closing
  // bracket. In "(1),(2);" last is 2 and end is 6, so four characters from position 3 go and
  // "(1);" remains.
  dump.erase(last + 1, end - last);
  testsupport::WriteFile(there, dump);
  const auto size = static_cast<int64_t>(dump.size());
  // The catalogue must agree with the altered file, so that the test gets as far as restoring it
  // and counting rows.
  ASSERT_TRUE(models::ExecWrite("UPDATE backup SET size = ?, sha256 = '' WHERE id = ?", {{size}, {backup_.Id}}).ok());
  ASSERT_TRUE(models::ExecWrite("UPDATE backup_copy SET size = ? WHERE backup_id = ?", {{size}, {backup_.Id}}).ok());

  // Starts the test directly, without a backup before it, and must restore the altered copy rather
  // than make a new one.
  auto run = jobs_->StartTest(task_.Id);
  ASSERT_TRUE(run.ok()) << run.message();
  const ctlchan::RestoreState state = Ended(*run);
  EXPECT_EQ(state.state, ctlchan::RestoreState::Phase::kFailed);
  EXPECT_NE(state.message.find("表 orders 行数不符：备份时 3000 行，还原后 2999 行"), std::string::npos) << state.message;

  const models::RestoreTest report = OnlyReport();
  EXPECT_EQ(report.Result, models::RestoreTestFailed);
  // The table check still says OK because the table itself is sound; only the count, one short of
  // 3000, makes the test fail.
  EXPECT_EQ(TableSummary(report),
            (std::vector<std::string>{"empty_one 0/0 OK", "items 500/500 OK", "orders 3000/2999 OK"}));
  // The scratch database goes after a failed test too, not just after a passed one.
  EXPECT_FALSE(Exists("shop_verify"));
  EXPECT_EQ(report.ScratchDropped, 1);
  const auto notified = Notified();
  ASSERT_EQ(notified.size(), 1u);
  std::string said;
  // A message maps keys to values of several types. Collecting the text values lets the test check
  // what was said without depending on which key holds it.
  for (const auto& [key, value] : notified.front()) {
    if (const auto* text = std::get_if<std::string>(&value)) said += *text + "\n";
  }
  EXPECT_NE(said.find("还原校验：nightly"), std::string::npos) << said;
  EXPECT_NE(said.find("表 orders 行数不符"), std::string::npos) << said;
}

TEST_F(RestoreCheckRun, ADatabaseUnderTheScratchNameIsRefusedAndLeftUntouched) {
  // The row 42 marks the database as someone else's: if it were dropped and made again, the row
  // would be gone.
  ASSERT_TRUE(server_->Exec("CREATE DATABASE shop_verify; CREATE TABLE shop_verify.mine (id INT);"
                            "INSERT INTO shop_verify.mine VALUES (42)")
                  .ok());
  auto run = jobs_->StartTest(task_.Id);
  ASSERT_TRUE(run.ok()) << run.message();
  const ctlchan::RestoreState state = Ended(*run);
  EXPECT_EQ(state.state, ctlchan::RestoreState::Phase::kFailed);
  EXPECT_NE(state.message.find("临时数据库 shop_verify 已存在于实例 my1 上"), std::string::npos) << state.message;
  auto kept = server_->Query("SELECT id FROM shop_verify.mine");
  ASSERT_TRUE(kept.ok()) << kept.message();
  EXPECT_EQ(*kept, (std::vector<std::vector<std::string>>{{"42"}}));
  // Not the test's: a later start must not drop it either.
  auto left = models::ScratchesLeft();
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
  EXPECT_TRUE(restore::DropLeftScratches().empty());
  EXPECT_TRUE(Exists("shop_verify"));
  // Cleans up by hand, because the code under test rightly refuses to and the server outlives this
  // test.
  ASSERT_TRUE(server_->Exec("DROP DATABASE shop_verify").ok());
}

// A test recorded, its scratch database made, and then the engine was killed.
TEST_F(RestoreCheckRun, AScratchLeftByAKilledEngineIsDroppedAtTheNextStart) {
  models::RestoreTest test;
  test.TaskId = task_.Id;
  test.BackupId = backup_.Id;
  test.InstanceId = task_.DhostId;
  test.Database = "shop";
  test.Scratch = "shop_verify";
  // Records the test without ever ending it, then creates the database, which is the state a kill
  // in mid-test leaves behind.
  ASSERT_TRUE(models::BeginRestoreTest(&test).ok());
  ASSERT_TRUE(server_->Exec("CREATE DATABASE shop_verify; CREATE TABLE shop_verify.items (id INT)").ok());

  const std::vector<std::string> lines = restore::DropLeftScratches();
  // One line comes back for the one scratch dropped, naming it for the log.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("已删除上次引擎中断时还原校验留下的临时数据库 shop_verify"), std::string::npos) << lines[0];
  EXPECT_FALSE(Exists("shop_verify"));
  const models::RestoreTest report = OnlyReport();
  // The interrupted test is closed as failed, so it does not stay open in the reports.
  EXPECT_EQ(report.Result, models::RestoreTestFailed);
  EXPECT_EQ(report.Message, "引擎在校验途中停止");
  // A second start finds nothing to do, because the first one settled the record as well as
  // dropping the database.
  EXPECT_TRUE(restore::DropLeftScratches().empty());
}

}  // namespace
}  // namespace service
