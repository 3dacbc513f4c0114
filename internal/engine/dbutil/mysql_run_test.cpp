// MySQL runs against a real MariaDB server: a failing database among good ones, the job's deadline
// arriving in the middle of a run, and script tasks within the instance's execution time-out.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/app/app.h"
#include "internal/base/utils/utils.h"
#include "internal/engine/dbutil/dbutil.h"
#include "internal/engine/dbutil/mysql_dump.h"
#include "internal/engine/dbutil/naming.h"
#include "internal/engine/dbutil/seams.h"
#include "internal/connections/sqldriver/mysql.h"
#include "internal/store/bakdata.h"
#include "internal/store/destinations.h"
#include "internal/store/settings.h"
#include "tests/backup_store.h"
#include "tests/fake_destination.h"
#include "tests/mariadb_server.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MysqlRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testsupport::MariaDbServer::Shared();
    ASSERT_TRUE(server.ok()) << server.message();
    server_ = *server;
    ASSERT_TRUE(server_
                    ->Exec("CREATE DATABASE IF NOT EXISTS first_db; CREATE TABLE IF NOT EXISTS first_db.t (a INT);"
                           "INSERT INTO first_db.t VALUES (1);"
                           "CREATE DATABASE IF NOT EXISTS locked_db; CREATE TABLE IF NOT EXISTS locked_db.t (a INT);"
                           "CREATE DATABASE IF NOT EXISTS last_db; CREATE TABLE IF NOT EXISTS last_db.t (a INT);")
                    .ok());
    auto store = testsupport::BackupStore::Create();
    ASSERT_TRUE(store.ok()) << store.message();
    store_ = std::move(*store);
    app::InitEnvIn(store_->dir(), app::kVersionText);
    fs::create_directories(app::GetPaths().DumpDir);
    fs::create_symlink("/usr/bin/mariadb-dump", fs::path(app::GetPaths().DumpDir) / kDumpToolName);
    store_path_ = store_->dir() + "/store";
    ASSERT_TRUE(models::GSetting::UpdateStorePath(store_path_).ok());
    // The stand-in tools write no completion line and the uploads are only noted; the checks have their own tests.
    ASSERT_TRUE(models::GSetting::UpdateIsVerify("0").ok());
    // These runs watch the databases' order one after the other; side-by-side runs have a test of their own.
    ASSERT_TRUE(models::GSetting::UpdateParallelDumps("1").ok());

    models::DHost h;
    h.Name = "my1";
    h.Host = server_->host();
    h.Port = server_->port();
    h.User = server_->user();
    h.Password = server_->password();
    h.Databasetype = models::DbTypeMysql;
    auto added = store_->AddInstance(h);
    ASSERT_TRUE(added.ok()) << added.message();
    host_ = *added;

    models::Ftp ftp;
    ftp.Name = "offsite";
    ASSERT_TRUE(ftp.Create().ok());
    ftp_id_ = ftp.Id;
    Seams seams = DefaultSeams();
    seams.destination = testsupport::FakeDestinations([this](const models::ControlCenter&, destinations::Destination&) {
      testsupport::FakeCalls calls;
      calls.upload = [this](const std::string& local, const std::string&, const std::string&) {
        handed_.push_back(fs::path(local).parent_path().filename().string());
        return utils::Status::Ok();
      };
      return calls;
    });
    seams_ = std::make_unique<ScopedSeams>(seams);
  }

  models::Task AddTask(const std::string& name, std::vector<std::string> names) const {
    models::Task t;
    t.Name = name;
    t.Protocol = models::TaskDataBase;
    t.DhostId = host_.Id;
    t.BakData = models::EncodeBakData(models::BackupSelection{std::move(names), models::BakListedDatabases, {}});
    EXPECT_TRUE(t.Create().ok());
    models::ControlCenter link;
    link.TaskId = t.Id;
    link.Type = models::DestFtp;
    link.DestinationId = ftp_id_;
    EXPECT_TRUE(link.Create().ok());
    return t;
  }

  // The backup files of a database in its dated folder of today.
  size_t FilesOf(const std::string& task, const std::string& db) const {
    const std::string folder =
        LocalFolderOf(store_path_, models::DbTypeMysql, host_.Name, task, db, std::chrono::system_clock::now());
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  testsupport::MariaDbServer* server_ = nullptr;
  std::unique_ptr<testsupport::BackupStore> store_;
  std::string store_path_;
  models::DHost host_;
  int64_t ftp_id_ = 0;
  std::vector<std::string> handed_;
  std::unique_ptr<ScopedSeams> seams_;
};

TEST_F(MysqlRun, FailingDatabaseIsTheOnlyOneNamedAndTheOthersAreHandedOver) {
  const models::Task task = AddTask("mixed", {"first_db", "no_such_db", "last_db"});
  testing::internal::CaptureStdout();
  const utils::Status st = ExecDb(utils::Context::Background(), task, std::chrono::system_clock::now());
  testing::internal::GetCapturedStdout();

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("备份<no_such_db>失败！", 0), 0u) << st.message();
  EXPECT_EQ(st.message().find('\n'), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find("first_db"), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find("last_db"), std::string::npos) << st.message();
  EXPECT_EQ(handed_, (std::vector<std::string>{"first_db", "last_db"}));
  EXPECT_EQ(FilesOf("mixed", "first_db"), 1u);
  EXPECT_EQ(FilesOf("mixed", "no_such_db"), 0u);
  EXPECT_EQ(FilesOf("mixed", "last_db"), 1u);
}

// Every database of a run is dated by the run's time, not by when its turn comes: a firing due at
// 23:59:59 fills that day's folder under that second, however late its dumps happen.
TEST_F(MysqlRun, EveryDatabaseIsDatedByTheRunsTime) {
  long long due_seconds = 0;
  ASSERT_TRUE(utils::ParseTimeText("2024-05-01 23:59:59", &due_seconds));
  const TimePoint due{std::chrono::seconds(due_seconds)};
  const models::Task task = AddTask("dated", {"first_db", "last_db"});
  testing::internal::CaptureStdout();
  const utils::Status st = ExecDb(utils::Context::Background(), task, due);
  testing::internal::GetCapturedStdout();

  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(handed_, (std::vector<std::string>{"first_db", "last_db"}));
  for (const std::string db : {"first_db", "last_db"}) {
    const std::string file = store_path_ + "/MORVIK-BAKTandri/2024/05/01/MYSQL/my1/dated/" + db + "/" + db +
                             "_full_20240501235959.000.sql";
    EXPECT_TRUE(fs::exists(file)) << file;
  }
}

// The second database waits on a table another session holds locked, so the job's deadline
// arrives while its dump runs.
TEST_F(MysqlRun, DeadlineEndsTheRunKeepingEarlierFilesAndStartingNoLaterOne) {
  auto locker = sqldriver::GetDbEng("mysql", server_->host(), server_->user(), server_->password(), server_->port(),
                                    "locked_db");
  ASSERT_TRUE(locker.ok()) << locker.message();
  ASSERT_TRUE((*locker)->Query("LOCK TABLES t WRITE").ok());

  const models::Task task = AddTask("deadline", {"first_db", "locked_db", "last_db"});
  const auto job = utils::Context::WithTimeout(utils::Context::Background(), 3s);
  testing::internal::CaptureStdout();
  const utils::Status st = ExecDb(job, task, std::chrono::system_clock::now());
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(st.message(), kJobEndedText);
  EXPECT_EQ(handed_, std::vector<std::string>{"first_db"});
  EXPECT_EQ(FilesOf("deadline", "first_db"), 1u);
  EXPECT_EQ(FilesOf("deadline", "locked_db"), 0u);
  EXPECT_FALSE(fs::exists(LocalFolderOf(store_path_, models::DbTypeMysql, host_.Name, "deadline", "last_db",
                                        std::chrono::system_clock::now())));
  ASSERT_TRUE((*locker)->Query("UNLOCK TABLES").ok());
}

// A script task runs its whole text as one batch; the first failing statement ends it with the
// server's reason, and the instance's execution time-out ends a batch that runs too long, session
// and all, so nothing after the late statement runs.
TEST_F(MysqlRun, ScriptRunsAsOneBatchAndStopsAtTheInstancesExecutionTimeOut) {
  ASSERT_TRUE(server_->Exec("CREATE DATABASE IF NOT EXISTS scripted; DROP TABLE IF EXISTS scripted.steps;").ok());
  models::DHost timed = host_;
  timed.Id = 0;
  timed.Name = "my-timed";
  timed.ExecTimeout = 1;
  auto added = store_->AddInstance(timed);
  ASSERT_TRUE(added.ok()) << added.message();
  struct Case {
    std::string name;
    int64_t instance;
    std::string sql;
    std::string error;  // "" when the run succeeds
  };
  const std::vector<Case> cases = {
      {"whole batch", host_.Id,
       "CREATE TABLE scripted.steps (n INT);\nINSERT INTO scripted.steps VALUES (1);\nSELECT SLEEP(2);"
       "SELECT * FROM scripted.steps; INSERT INTO scripted.steps VALUES (2)",
       ""},
      {"failing statement", host_.Id,
       "INSERT INTO scripted.steps VALUES (3); INSERT INTO scripted.nosuch VALUES (1); INSERT INTO scripted.steps VALUES (99)",
       "executing the script on MySQL server 127.0.0.1:" + std::to_string(server_->port()) +
           " failed: MySQL error 1146: Table 'scripted.nosuch' doesn't exist"},
      {"time-out", added->Id, "INSERT INTO scripted.steps VALUES (4); SELECT SLEEP(60); INSERT INTO scripted.steps VALUES (99)",
       "the script on MySQL server 127.0.0.1:" + std::to_string(server_->port()) +
           " ran past the instance's execution time-out of 1 s and was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::Task task;
    task.Name = "script";
    task.Protocol = models::TaskDoSql;
    task.DhostId = c.instance;
    task.SqlText = c.sql;
    const auto started = std::chrono::steady_clock::now();
    const utils::Status st = ExecDoSql(utils::Context::Background(), task);
    // The sleeping statement would hold the run for a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    EXPECT_EQ(st.ok() ? "" : st.message(), c.error);
  }
  auto steps = server_->Query("SELECT n FROM scripted.steps ORDER BY n");
  ASSERT_TRUE(steps.ok()) << steps.message();
  EXPECT_EQ(*steps, (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}}));
}

}  // namespace
}  // namespace dbutil
